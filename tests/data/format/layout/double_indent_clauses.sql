select a from t1 inner join t2 on t1.id = t2.id left join t3 using (id) where x = 1 group by a order by a;
insert into t values (1)
