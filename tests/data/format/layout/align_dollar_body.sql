create function f() returns int as $$
select 1 as one -- inside
$$ language sql;
select a as x, -- first
  bb as yy -- second
from t;
