select 1
/
select 2
GO
select 3
