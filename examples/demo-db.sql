-- Builds the demo database of the README: sqlite3 examples/demo.db < examples/demo-db.sql
-- (./run.sh does this when examples/demo.db is missing).
create table customer(id integer primary key, name text not null, city text);
create table orders(id integer primary key, customer_id integer references customer(id), ordered date,
  total numeric(10,2), status text);
insert into customer values (1, 'Ada Lovelace', 'London'), (2, 'Grace Hopper', 'New York'),
  (3, 'Katherine Johnson', 'Hampton'), (4, 'Edsger Dijkstra', null);
insert into orders values (101, 1, '2024-03-01', 120.50, 'packed'), (102, 2, '2024-03-02', 35.00, 'packed'),
  (103, 1, '2024-03-05', 310.00, 'shipped'), (104, 3, '2024-03-07', 99.99, 'packed'),
  (105, 4, '2024-03-09', 150.00, 'shipped');
