-- Schema of the order database used by the import and export examples.
CREATE TABLE customer (
    customer_id    integer       NOT NULL,
    name           varchar(100)  NOT NULL,
    email          varchar(255),
    created_at     timestamp     DEFAULT current_timestamp,
    credit_limit   numeric(12,2) DEFAULT 1.5E+3 CHECK (credit_limit >= 0),
    CONSTRAINT pk_customer PRIMARY KEY (customer_id),
    CONSTRAINT uq_customer_email UNIQUE (email)
);

CREATE TABLE product (
    product_id   integer NOT NULL PRIMARY KEY,
    code         char(12) NOT NULL, -- internal article code
    title        varchar(200),
    price        numeric(10,2) NOT NULL DEFAULT 0,
    weight_kg    double precision DEFAULT 1e-3,
    attributes   jsonb DEFAULT '{}'::jsonb,
    tags         text[] DEFAULT ARRAY[]::text[]
);

CREATE TABLE orders (
    order_id     bigint NOT NULL,
    customer_id  integer NOT NULL REFERENCES customer (customer_id) ON DELETE CASCADE ON UPDATE CASCADE,
    ordered_on   date NOT NULL,
    status       varchar(10) DEFAULT 'new' CHECK (status IN ('new', 'paid', 'sent', 'closed')),
    note         text,
    PRIMARY KEY (order_id)
);

CREATE TABLE order_line (
    order_id    bigint  NOT NULL,
    line_no     integer NOT NULL,
    product_id  integer NOT NULL,
    quantity    integer NOT NULL CHECK (quantity > 0),
    unit_price  numeric(10,2) NOT NULL,
    PRIMARY KEY (order_id, line_no),
    FOREIGN KEY (order_id) REFERENCES orders (order_id),
    FOREIGN KEY (product_id) REFERENCES product (product_id)
);

CREATE INDEX ix_orders_customer ON orders (customer_id, ordered_on DESC);
CREATE UNIQUE INDEX ix_product_code ON product (upper(code));
CREATE INDEX ix_product_attributes ON product USING gin (attributes jsonb_path_ops);

/* A view joining every order line with its product and customer;
   the report pages read it. */
CREATE OR REPLACE VIEW v_order_detail AS
SELECT o.order_id, o.ordered_on, c.name AS customer_name, p.code, p.title,
       l.quantity, l.unit_price, l.quantity * l.unit_price AS amount
  FROM orders o
  JOIN customer c ON c.customer_id = o.customer_id
  JOIN order_line l ON l.order_id = o.order_id
  LEFT OUTER JOIN product p ON p.product_id = l.product_id;

COMMENT ON TABLE customer IS 'People and companies that order';
COMMENT ON COLUMN customer.credit_limit IS 'Upper bound of open invoices, in EUR';
ALTER TABLE orders ADD COLUMN shipped_on date;
ALTER TABLE orders ALTER COLUMN note SET DEFAULT '';
ALTER TABLE product ADD CONSTRAINT ck_price CHECK (price >= 0 AND price < 1e+9);
GRANT SELECT, INSERT, UPDATE ON orders, order_line TO app_user;
CREATE SEQUENCE order_seq START WITH 1000 INCREMENT BY 1;
DROP TABLE IF EXISTS tmp_import;
