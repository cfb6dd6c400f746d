INSERT INTO customer (customer_id, name, email, credit_limit) VALUES (1, 'Acme Ltd.', 'info@acme.example', 5000.00);
INSERT INTO customer (customer_id, name, email) VALUES (2, 'O''Neil & Sons', NULL), (3, 'Müller GmbH', 'mueller@example.de');
INSERT INTO product VALUES (10, 'A-0010', 'Widget', 2.50, .25, '{"color": "red", "size": {"w": 3, "h": 4}}', '{a,b}');
INSERT INTO product (product_id, code, title, price) SELECT 11, 'A-0011', title || ' (large)', price * 1.2 FROM product WHERE product_id = 10;

UPDATE product
   SET price = round(price * 1.05, 2),
       attributes = jsonb_set(attributes, '{color}', '"blue"')
 WHERE code LIKE 'A-%' AND price BETWEEN 1 AND 100 OR title ILIKE '%widget%';

DELETE FROM orders WHERE status = 'closed' AND ordered_on < current_date - interval '2 years';

SELECT c.customer_id,
       c.name,
       count(DISTINCT o.order_id) AS orders,
       sum(l.quantity * l.unit_price) AS revenue,
       max(o.ordered_on) AS last_order,
       CASE WHEN sum(l.quantity * l.unit_price) > 10000 THEN 'gold'
            WHEN sum(l.quantity * l.unit_price) > 1000 THEN 'silver'
            ELSE 'bronze' END AS tier
  FROM customer c
  LEFT JOIN orders o ON o.customer_id = c.customer_id AND o.status <> 'new'
  LEFT JOIN order_line l ON l.order_id = o.order_id
 WHERE c.created_at >= DATE '2020-01-01'
   AND (c.email IS NOT NULL OR c.credit_limit > 0)
 GROUP BY c.customer_id, c.name
HAVING count(o.order_id) > 0
 ORDER BY revenue DESC NULLS LAST, c.name
 LIMIT 50 OFFSET 0;

WITH monthly AS (
    SELECT date_trunc('month', o.ordered_on) AS month, sum(l.quantity * l.unit_price) AS amount
      FROM orders o JOIN order_line l USING (order_id)
     GROUP BY 1
), ranked AS (
    SELECT month, amount, rank() OVER (ORDER BY amount DESC) AS rnk,
           amount - lag(amount) OVER (ORDER BY month) AS delta
      FROM monthly
)
SELECT * FROM ranked WHERE rnk <= 3 ORDER BY month;

SELECT p.code, p.title FROM product p
 WHERE NOT EXISTS (SELECT 1 FROM order_line l WHERE l.product_id = p.product_id)
   AND p.product_id IN (SELECT product_id FROM product WHERE price > (SELECT avg(price) FROM product));

SELECT order_id, string_agg(DISTINCT code, ', ' ORDER BY code) AS codes,
       percentile_cont(0.5) WITHIN GROUP (ORDER BY unit_price) AS median_price
  FROM order_line JOIN product USING (product_id)
 GROUP BY order_id;

-- Named parameters as the script runner binds them
SELECT * FROM orders WHERE customer_id = :customer_id AND ordered_on BETWEEN :from_date AND :to_date;
SELECT a.x, b.y FROM a FULL OUTER JOIN b ON a.id = b.id CROSS JOIN c NATURAL JOIN d;
SELECT 1 UNION ALL SELECT 2 INTERSECT SELECT 2 EXCEPT SELECT 3;
MERGE INTO product t USING tmp_import s ON t.code = s.code
 WHEN MATCHED THEN UPDATE SET price = s.price
 WHEN NOT MATCHED THEN INSERT (product_id, code, price) VALUES (s.id, s.code, s.price);
SELECT x FROM t WHERE a = 1 /*%if flag*/ AND b = /*b*/2 /*%else*/ AND c = 3 /*%end*/;
SELECT E'tab\there', E'quote\'s', X'DEADBEEF', B'1010', U&'d\0061t\+000061', N'national';
