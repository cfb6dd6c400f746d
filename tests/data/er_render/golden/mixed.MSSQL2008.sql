-- Project Name : DDL 試験
-- Date/Time   (masked)
-- Author      (masked)
-- RDBMS Type   : Microsoft SQL Server 2008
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
drop table if exists CUSTOMER;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID INTEGER not null
  , NAME VARCHAR(40) not null
) ;

create index CUSTOMER_IX1
  on CUSTOMER(NAME);

create unique index CUSTOMER_PKI
  on CUSTOMER(CUSTOMER_ID);

alter table CUSTOMER
  add constraint CUSTOMER_PKC primary key (CUSTOMER_ID);

-- 注文
-- * BackupToTempTable
drop table if exists ORDERS;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID INTEGER not null
  , CUSTOMER_ID INTEGER not null
  , ORDERED_AT DATETIME default now() not null
) ;

create unique index ORDERS_PKI
  on ORDERS(ORDER_ID);

alter table ORDERS
  add constraint ORDERS_PKC primary key (ORDER_ID);

-- 注文明細
-- * BackupToTempTable
drop table if exists [注文明細];

-- * RestoreFromTempTable
create table [注文明細] (
  ORDER_ID INTEGER not null
  , LINE_NO INTEGER not null
  , [数量] DECIMAL(10,2)
  , [x]]; drop table y; --] VARCHAR(10)
) ;

create index [IX_数量]
  on [注文明細]([数量] desc,LINE_NO);

alter table [注文明細] add constraint [注文明細_IX1]
  unique (ORDER_ID,[x]]; drop table y; --]) ;

create unique index [注文明細_PKI]
  on [注文明細](ORDER_ID,LINE_NO);

alter table [注文明細]
  add constraint [注文明細_PKC] primary key (ORDER_ID,LINE_NO);

--  * 品目
-- * BackupToTempTable
drop table if exists [order "items"];

-- * RestoreFromTempTable
create table [order "items"] (
  ITEM_CODE CHAR(8) not null
  , ORDER_ID INTEGER not null
  , LINE_NO INTEGER not null
  , [we`ird] VARCHAR(5)
) ;

create unique index [order "items"_PKI]
  on [order "items"](ITEM_CODE);

alter table [order "items"]
  add constraint [order "items"_PKC] primary key (ITEM_CODE);

-- 検索語
-- * BackupToTempTable
drop table if exists SEARCH_WORD;

-- * RestoreFromTempTable
create table SEARCH_WORD (
  ID INTEGER not null
  , WORD VARCHAR(100)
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

alter table [注文明細]
  add constraint FK_DETAIL_ORDER foreign key (ORDER_ID) references ORDERS(ORDER_ID);

alter table [order "items"]
  add constraint [order "items"_FK1] foreign key (ORDER_ID,LINE_NO) references [注文明細](ORDER_ID,LINE_NO);

execute sp_addextendedproperty N'MS_Description', N'顧客:得意先の''台帳''', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', null, null;
execute sp_addextendedproperty N'MS_Description', N'顧客ID:主キー', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', N'COLUMN', N'CUSTOMER_ID';
execute sp_addextendedproperty N'MS_Description', N'顧客名:O''Brien \ path', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', N'COLUMN', N'NAME';

execute sp_addextendedproperty N'MS_Description', N'注文', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', null, null;
execute sp_addextendedproperty N'MS_Description', N'注文ID', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'ORDER_ID';
execute sp_addextendedproperty N'MS_Description', N'顧客ID', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'CUSTOMER_ID';
execute sp_addextendedproperty N'MS_Description', N'注文日', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'ORDERED_AT';

execute sp_addextendedproperty N'MS_Description', N'注文明細:明細', N'SCHEMA', N'dbo', N'TABLE', N'注文明細', null, null;
execute sp_addextendedproperty N'MS_Description', N'注文ID', N'SCHEMA', N'dbo', N'TABLE', N'注文明細', N'COLUMN', N'ORDER_ID';
execute sp_addextendedproperty N'MS_Description', N'行番号', N'SCHEMA', N'dbo', N'TABLE', N'注文明細', N'COLUMN', N'LINE_NO';
execute sp_addextendedproperty N'MS_Description', N'数量', N'SCHEMA', N'dbo', N'TABLE', N'注文明細', N'COLUMN', N'数量';
execute sp_addextendedproperty N'MS_Description', N'危険な名前:" と ]', N'SCHEMA', N'dbo', N'TABLE', N'注文明細', N'COLUMN', N'x]; drop table y; --';

execute sp_addextendedproperty N'MS_Description', N'* 品目', N'SCHEMA', N'dbo', N'TABLE', N'order "items"', null, null;
execute sp_addextendedproperty N'MS_Description', N'品目コード', N'SCHEMA', N'dbo', N'TABLE', N'order "items"', N'COLUMN', N'ITEM_CODE';
execute sp_addextendedproperty N'MS_Description', N'注文ID', N'SCHEMA', N'dbo', N'TABLE', N'order "items"', N'COLUMN', N'ORDER_ID';
execute sp_addextendedproperty N'MS_Description', N'行番号', N'SCHEMA', N'dbo', N'TABLE', N'order "items"', N'COLUMN', N'LINE_NO';
execute sp_addextendedproperty N'MS_Description', N'変な列', N'SCHEMA', N'dbo', N'TABLE', N'order "items"', N'COLUMN', N'we`ird';

execute sp_addextendedproperty N'MS_Description', N'検索語', N'SCHEMA', N'dbo', N'TABLE', N'SEARCH_WORD', null, null;
execute sp_addextendedproperty N'MS_Description', N'ID', N'SCHEMA', N'dbo', N'TABLE', N'SEARCH_WORD', N'COLUMN', N'ID';
execute sp_addextendedproperty N'MS_Description', N'語', N'SCHEMA', N'dbo', N'TABLE', N'SEARCH_WORD', N'COLUMN', N'WORD';

execute sp_addextendedproperty N'MS_Description', N'顧客別注文:顧客ごとの注文', N'SCHEMA', N'dbo', N'VIEW', N'V_CUSTOMER_ORDERS', null, null;
execute sp_addextendedproperty N'MS_Description', N'NAME', N'SCHEMA', N'dbo', N'VIEW', N'V_CUSTOMER_ORDERS', N'COLUMN', N'NAME';
execute sp_addextendedproperty N'MS_Description', N'ORDER_ID', N'SCHEMA', N'dbo', N'VIEW', N'V_CUSTOMER_ORDERS', N'COLUMN', N'ORDER_ID';

