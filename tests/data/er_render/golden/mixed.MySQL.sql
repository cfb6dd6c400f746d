-- Project Name : DDL 試験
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
drop table if exists CUSTOMER cascade;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID INT not null comment '顧客ID:主キー'
  , NAME VARCHAR(40) not null comment '顧客名:O''Brien \\ path'
) comment '顧客:得意先の''台帳''' ;

create index CUSTOMER_IX1
  on CUSTOMER(NAME);

create unique index CUSTOMER_PKI
  on CUSTOMER(CUSTOMER_ID);

alter table CUSTOMER
  add constraint CUSTOMER_PKC primary key (CUSTOMER_ID);

-- 注文
-- * BackupToTempTable
drop table if exists ORDERS cascade;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID INT not null comment '注文ID'
  , CUSTOMER_ID INT not null comment '顧客ID'
  , ORDERED_AT DATETIME default now() not null comment '注文日'
) comment '注文' ;

create unique index ORDERS_PKI
  on ORDERS(ORDER_ID);

alter table ORDERS
  add constraint ORDERS_PKC primary key (ORDER_ID);

-- 注文明細
-- * BackupToTempTable
drop table if exists `注文明細` cascade;

-- * RestoreFromTempTable
create table `注文明細` (
  ORDER_ID INT not null comment '注文ID'
  , LINE_NO INT not null comment '行番号'
  , `数量` DECIMAL(10,2) comment '数量'
  , `x]; drop table y; --` VARCHAR(10) comment '危険な名前:" と ]'
) comment '注文明細:明細' ;

create index `IX_数量`
  on `注文明細`(`数量` desc,LINE_NO);

alter table `注文明細` add unique `注文明細_IX1` (ORDER_ID,`x]; drop table y; --`) ;

create unique index `注文明細_PKI`
  on `注文明細`(ORDER_ID,LINE_NO);

alter table `注文明細`
  add constraint `注文明細_PKC` primary key (ORDER_ID,LINE_NO);

--  * 品目
-- * BackupToTempTable
drop table if exists `order "items"` cascade;

-- * RestoreFromTempTable
create table `order "items"` (
  ITEM_CODE CHAR(8) not null comment '品目コード'
  , ORDER_ID INT not null comment '注文ID'
  , LINE_NO INT not null comment '行番号'
  , `we``ird` VARCHAR(5) comment '変な列'
) comment '* 品目' ;

create unique index `order "items"_PKI`
  on `order "items"`(ITEM_CODE);

alter table `order "items"`
  add constraint `order "items"_PKC` primary key (ITEM_CODE);

-- 検索語
-- * BackupToTempTable
drop table if exists SEARCH_WORD cascade;

-- * RestoreFromTempTable
create table SEARCH_WORD (
  ID INT not null comment 'ID'
  , WORD VARCHAR(100) comment '語'
) comment '検索語' ;

create index IX_WORD_LOWER
  on SEARCH_WORD(lower(WORD));

create index IX_WORD_PREFIX
  on SEARCH_WORD(substr(WORD,1,3),ID);

create unique index SEARCH_WORD_PKI
  on SEARCH_WORD(ID);

alter table SEARCH_WORD
  add constraint SEARCH_WORD_PKC primary key (ID);

set foreign_key_checks = 1;

-- 顧客別注文
drop view if exists V_CUSTOMER_ORDERS;

create view V_CUSTOMER_ORDERS as 
select c.NAME, o.ORDER_ID from CUSTOMER c join ORDERS o on o.CUSTOMER_ID = c.CUSTOMER_ID
;

alter table ORDERS
  add constraint ORDERS_FK1 foreign key (CUSTOMER_ID) references CUSTOMER(CUSTOMER_ID)
  on delete cascade;

alter table `注文明細`
  add constraint FK_DETAIL_ORDER foreign key (ORDER_ID) references ORDERS(ORDER_ID);

alter table `order "items"`
  add constraint `order "items"_FK1` foreign key (ORDER_ID,LINE_NO) references `注文明細`(ORDER_ID,LINE_NO);

