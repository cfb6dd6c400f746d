select a, -- first
b from t where x = 1 and -- cond
y = 2