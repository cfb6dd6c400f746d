select -- note
a as x, b from t