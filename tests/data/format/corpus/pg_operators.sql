SELECT attributes->'size'->>'w' AS width, attributes#>'{size,h}' AS height, attributes#>>'{size,h}' AS height_text
  FROM product
 WHERE attributes @> '{"color": "red"}' AND '{"color": "red"}' <@ attributes
   AND attributes ? 'size' AND attributes ?| array['a', 'b'] AND attributes ?& array['color', 'size'];
SELECT attributes #- '{size,w}', attributes || '{"new": true}'::jsonb FROM product;
SELECT title FROM product WHERE title ~* '^wid' AND title !~ 'x$' AND code !~* '^b' AND code ~ '^A-[0-9]+';
SELECT tags && ARRAY['a'], tags @> ARRAY['b']::text[], cardinality(tags) FROM product;
SELECT ordered_on::text, order_id::numeric(20,0), (price*-1)::int, -price, +1, 2^10, 7 % 3, 5 / 2, |/ 16.0, @ -5.0 FROM product, orders;
SELECT 1 <> 2, 1 != 2, 1 <= 2, 1 >= 2, 'a' || 'b', 3 << 1, 8 >> 2, 6 & 3, 6 | 3, 6 # 3, ~6;
SELECT int4range(1, 10) && int4range(5, 15), int4range(1, 5) -|- int4range(5, 9);
SELECT ts_rank(to_tsvector('english', title), to_tsquery('widget')) FROM product WHERE to_tsvector(title) @@ to_tsquery('widget');
SELECT x.* FROM (VALUES (1, 'a'), (2, 'b')) AS x(id, name) WHERE x.id = ANY('{1,2}'::int[]);
SELECT a IS NOT DISTINCT FROM b, a IS DISTINCT FROM b, coalesce(a, b, 0), nullif(a, 0) FROM t;
SELECT * FROM t WHERE a BETWEEN SYMMETRIC 1 AND 10 AND b NOT BETWEEN 1 AND 2;
SELECT 1e-5, 1.5E+3, .5, 5., 0.1e2, 12, -3.0e-2, 1e5 FROM t;
SELECT ARRAY[1,2,3][1:2], (ARRAY[1,2,3])[2], row(1, 2) < row(1, 3);
SELECT $$dollar quoted$$, $tag$ also ok $tag$;
SELECT @@VERSION, @local_var, x.y@dblink FROM dual;
SELECT #tmp.a FROM #tmp WHERE ##global.b = 1;
SELECT a <=> b, f(x => 1, y => 2), v := 3 FROM t;
