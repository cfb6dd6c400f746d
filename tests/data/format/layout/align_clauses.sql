with q as (select 1 as one)
select a as x, (select b as y from u) c, cast(d as int) as zz from q as tt where f = 1
