select a -- first
, b from t where x = 1 -- cond
and y = 2