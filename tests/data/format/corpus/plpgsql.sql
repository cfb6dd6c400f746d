CREATE OR REPLACE FUNCTION order_total(p_order_id bigint)
RETURNS numeric
LANGUAGE plpgsql STABLE
AS $$
DECLARE
    v_total numeric := 0;
    r record;
BEGIN
    FOR r IN SELECT quantity, unit_price FROM order_line WHERE order_id = p_order_id LOOP
        v_total := v_total + r.quantity * r.unit_price;
    END LOOP;
    IF v_total IS NULL THEN
        RAISE NOTICE 'order % has no lines', p_order_id;
        RETURN 0;
    ELSIF v_total > 1e6 THEN
        RAISE EXCEPTION 'total of order % is too large: %', p_order_id, v_total;
    END IF;
    RETURN round(v_total, 2);
END;
$$;

CREATE OR REPLACE FUNCTION trg_orders_audit() RETURNS trigger AS $body$
BEGIN
    IF TG_OP = 'UPDATE' AND NEW.status IS DISTINCT FROM OLD.status THEN
        INSERT INTO orders_audit (order_id, old_status, new_status, changed_at)
        VALUES (NEW.order_id, OLD.status, NEW.status, now());
    END IF;
    -- keep the row as it is
    RETURN NEW;
END
$body$ LANGUAGE plpgsql;

CREATE TRIGGER orders_audit AFTER UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION trg_orders_audit();

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['customer', 'orders', 'order_line'] LOOP
        EXECUTE format('ANALYZE %I', t);
    END LOOP;
END $$;

CREATE FUNCTION add_tax(amount numeric, rate numeric DEFAULT 0.19) RETURNS numeric
    LANGUAGE sql IMMUTABLE
    RETURN amount * (1 + rate);

PREPARE by_customer (integer) AS SELECT * FROM orders WHERE customer_id = $1 AND status = $2;
EXECUTE by_customer(1, 'paid');

CREATE OR REPLACE PROCEDURE close_old_orders(p_days integer)
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE orders SET status = 'closed'
     WHERE status = 'sent' AND shipped_on < current_date - p_days;
    COMMIT;
END;
$$;
CALL close_old_orders(90);
