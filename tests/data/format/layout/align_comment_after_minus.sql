select a as x, b - -- c
1 as y from t
