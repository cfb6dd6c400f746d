-- Project Name : 販売管理
-- Date/Time   (masked)
-- Author      (masked)
-- RDBMS Type   : Oracle Database
-- Application  : Kd:SQL Nq-2

/*
  << 注意！！ >>
  BackupToTempTable, RestoreFromTempTable疑似命令が付加されています。
  これにより、drop table, create table 後もデータが残ります。
  この機能は一時的に $$TableName のような一時テーブルを作成します。
  この機能は Kd:SQL Nq-2でのみ有効であることに注意してください。
*/

-- 顧客
-- * BackupToTempTable
drop table CUSTOMER cascade constraints;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID NUMBER(10) not null
  , NAME VARCHAR2(40) not null
  , CREATED DATE default now() not null
  , constraint CUSTOMER_PKC primary key (CUSTOMER_ID)
) ;

create unique index IX_NAME
  on CUSTOMER(NAME);

-- 注文
-- * BackupToTempTable
drop table ORDERS cascade constraints;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID NUMBER(10) not null
  , CUSTOMER_ID NUMBER(10) not null
  , CREATED DATE default now() not null
  , constraint ORDERS_PKC primary key (ORDER_ID)
) ;

-- 注文一覧
drop view V_ORDERS;

create view V_ORDERS as 
select o.*, c.NAME from ORDERS o join CUSTOMER c on c.CUSTOMER_ID = o.CUSTOMER_ID
;

alter table ORDERS
  add constraint FK_ORDERS_CUSTOMER foreign key (CUSTOMER_ID) references CUSTOMER(CUSTOMER_ID);

comment on table CUSTOMER is '顧客';
comment on column CUSTOMER.CUSTOMER_ID is '顧客ID';
comment on column CUSTOMER.NAME is '顧客名';
comment on column CUSTOMER.CREATED is '作成日';

comment on table ORDERS is '注文';
comment on column ORDERS.ORDER_ID is '注文ID';
comment on column ORDERS.CUSTOMER_ID is '顧客ID';
comment on column ORDERS.CREATED is '作成日';

comment on table V_ORDERS is '注文一覧';
comment on column V_ORDERS.ORDER_ID is 'ORDER_ID';
comment on column V_ORDERS.CUSTOMER_ID is 'CUSTOMER_ID';
comment on column V_ORDERS.NAME is 'NAME';

