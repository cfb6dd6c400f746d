update t set a = 1, b = 2 where c = 3;
select a, b from t limit 10, 20
