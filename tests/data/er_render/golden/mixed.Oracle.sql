-- Project Name : DDL 試験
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
drop table if exists CUSTOMER cascade constraints;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID NUMBER(10) not null
  , NAME VARCHAR2(40) not null
) ;

create index CUSTOMER_IX1
  on CUSTOMER(NAME);

create unique index CUSTOMER_PKI
  on CUSTOMER(CUSTOMER_ID);

alter table CUSTOMER
  add constraint CUSTOMER_PKC primary key (CUSTOMER_ID);

-- 注文
-- * BackupToTempTable
drop table if exists ORDERS cascade constraints;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID NUMBER(10) not null
  , CUSTOMER_ID NUMBER(10) not null
  , ORDERED_AT DATE default now() not null
) ;

create unique index ORDERS_PKI
  on ORDERS(ORDER_ID);

alter table ORDERS
  add constraint ORDERS_PKC primary key (ORDER_ID);

-- 注文明細
-- * BackupToTempTable
drop table if exists "注文明細" cascade constraints;

-- * RestoreFromTempTable
create table "注文明細" (
  ORDER_ID NUMBER(10) not null
  , LINE_NO NUMBER(10) not null
  , "数量" NUMBER(10,2)
  , "x]; drop table y; --" VARCHAR2(10)
) ;

create index "IX_数量"
  on "注文明細"("数量" desc,LINE_NO);

alter table "注文明細" add constraint "注文明細_IX1"
  unique (ORDER_ID,"x]; drop table y; --") ;

create unique index "注文明細_PKI"
  on "注文明細"(ORDER_ID,LINE_NO);

alter table "注文明細"
  add constraint "注文明細_PKC" primary key (ORDER_ID,LINE_NO);

--  * 品目
-- * BackupToTempTable
drop table if exists "order ""items""" cascade constraints;

-- * RestoreFromTempTable
create table "order ""items""" (
  ITEM_CODE CHAR(8) not null
  , ORDER_ID NUMBER(10) not null
  , LINE_NO NUMBER(10) not null
  , "we`ird" VARCHAR2(5)
) ;

create unique index "order ""items""_PKI"
  on "order ""items"""(ITEM_CODE);

alter table "order ""items"""
  add constraint "order ""items""_PKC" primary key (ITEM_CODE);

-- 検索語
-- * BackupToTempTable
drop table if exists SEARCH_WORD cascade constraints;

-- * RestoreFromTempTable
create table SEARCH_WORD (
  ID NUMBER(10) not null
  , WORD VARCHAR2(100)
) ;

create index IX_WORD_LOWER
  on SEARCH_WORD(lower(WORD));

create index IX_WORD_PREFIX
  on SEARCH_WORD(substr(WORD,1,3),ID);

create unique index SEARCH_WORD_PKI
  on SEARCH_WORD(ID);

alter table SEARCH_WORD
  add constraint SEARCH_WORD_PKC primary key (ID);

-- 顧客別注文
drop view if exists V_CUSTOMER_ORDERS;

create view V_CUSTOMER_ORDERS as 
select c.NAME, o.ORDER_ID from CUSTOMER c join ORDERS o on o.CUSTOMER_ID = c.CUSTOMER_ID
;

alter table ORDERS
  add constraint ORDERS_FK1 foreign key (CUSTOMER_ID) references CUSTOMER(CUSTOMER_ID)
  on delete cascade;

alter table "注文明細"
  add constraint FK_DETAIL_ORDER foreign key (ORDER_ID) references ORDERS(ORDER_ID);

alter table "order ""items"""
  add constraint "order ""items""_FK1" foreign key (ORDER_ID,LINE_NO) references "注文明細"(ORDER_ID,LINE_NO);

comment on table CUSTOMER is '顧客:得意先の''台帳''';
comment on column CUSTOMER.CUSTOMER_ID is '顧客ID:主キー';
comment on column CUSTOMER.NAME is '顧客名:O''Brien \ path';

comment on table ORDERS is '注文';
comment on column ORDERS.ORDER_ID is '注文ID';
comment on column ORDERS.CUSTOMER_ID is '顧客ID';
comment on column ORDERS.ORDERED_AT is '注文日';

comment on table "注文明細" is '注文明細:明細';
comment on column "注文明細".ORDER_ID is '注文ID';
comment on column "注文明細".LINE_NO is '行番号';
comment on column "注文明細"."数量" is '数量';
comment on column "注文明細"."x]; drop table y; --" is '危険な名前:" と ]';

comment on table "order ""items""" is '* 品目';
comment on column "order ""items""".ITEM_CODE is '品目コード';
comment on column "order ""items""".ORDER_ID is '注文ID';
comment on column "order ""items""".LINE_NO is '行番号';
comment on column "order ""items"""."we`ird" is '変な列';

comment on table SEARCH_WORD is '検索語';
comment on column SEARCH_WORD.ID is 'ID';
comment on column SEARCH_WORD.WORD is '語';

comment on table V_CUSTOMER_ORDERS is '顧客別注文:顧客ごとの注文';
comment on column V_CUSTOMER_ORDERS.NAME is 'NAME';
comment on column V_CUSTOMER_ORDERS.ORDER_ID is 'ORDER_ID';

