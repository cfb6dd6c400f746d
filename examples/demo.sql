-- The README's demo script for /RUNSQL: every query becomes one CSV file in /OutputFolder,
-- every other statement prints "Executed SQL". Lines starting with --* are pseudo-commands.

--* CAPTIONS Customer, Name, City
select id, name, city from customer order by id;

--* SETPARAMETER min_total 100
select o.id, c.name, o.ordered, o.total
from orders o join customer c on c.id = o.customer_id
where o.total >= :min_total
order by o.id;

update orders set status = 'shipped' where status = 'packed';

select status, count(*) as orders, sum(total) as total from orders group by status order by status;
