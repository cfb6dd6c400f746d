update t set a = 1
\g
select a as x, bb as yy from t limit 1, 2;
