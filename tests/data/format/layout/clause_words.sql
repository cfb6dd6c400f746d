select a from t start with p is null connect by prior id = pid
union all
select listagg(b, ',') within group (order by b) from u;
create index i on t (a);
delete from t using u where t.id = u.id
