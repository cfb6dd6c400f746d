-- Project Name : 販売管理
-- Date/Time   (masked)
-- Author      (masked)
-- RDBMS Type   : MySQL
-- Application  : Kd:SQL Nq-2

/*
  << 注意！！ >>
  BackupToTempTable, RestoreFromTempTable疑似命令が付加されています。
  これにより、drop table, create table 後もデータが残ります。
  この機能は一時的に $$TableName のような一時テーブルを作成します。
  この機能は Kd:SQL Nq-2でのみ有効であることに注意してください。
*/

set foreign_key_checks = 0;

-- 顧客
-- * BackupToTempTable
drop table CUSTOMER cascade;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID INT not null comment '顧客ID'
  , NAME VARCHAR(40) not null comment '顧客名'
  , CREATED DATETIME default now() not null comment '作成日'
  , constraint CUSTOMER_PKC primary key (CUSTOMER_ID)
) comment '顧客' ;

create unique index IX_NAME
  on CUSTOMER(NAME);

-- 注文
-- * BackupToTempTable
drop table ORDERS cascade;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID INT not null comment '注文ID'
  , CUSTOMER_ID INT not null comment '顧客ID'
  , CREATED DATETIME default now() not null comment '作成日'
  , constraint ORDERS_PKC primary key (ORDER_ID)
) comment '注文' ;

set foreign_key_checks = 1;

-- 注文一覧
drop view V_ORDERS;

create view V_ORDERS as 
select o.*, c.NAME from ORDERS o join CUSTOMER c on c.CUSTOMER_ID = o.CUSTOMER_ID
;

alter table ORDERS
  add constraint FK_ORDERS_CUSTOMER foreign key (CUSTOMER_ID) references CUSTOMER(CUSTOMER_ID);

