select case when a = 1 then case b when 2 then 'x' else 'y' end else 'z' end as c, d from t;
merge into t using s on t.id = s.id when matched then update set a = 1 when not matched then insert values (1)
