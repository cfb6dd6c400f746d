-- Project Name : 販売管理
-- Date/Time   (masked)
-- Author      (masked)
-- RDBMS Type   : Microsoft SQL Server 2016 ～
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
drop table CUSTOMER;

-- * RestoreFromTempTable
create table CUSTOMER (
  CUSTOMER_ID INTEGER not null
  , NAME VARCHAR(40) not null
  , CREATED DATETIME default now() not null
  , constraint CUSTOMER_PKC primary key (CUSTOMER_ID)
) ;

create unique index IX_NAME
  on CUSTOMER(NAME);

-- 注文
-- * BackupToTempTable
drop table ORDERS;

-- * RestoreFromTempTable
create table ORDERS (
  ORDER_ID INTEGER not null
  , CUSTOMER_ID INTEGER not null
  , CREATED DATETIME default now() not null
  , constraint ORDERS_PKC primary key (ORDER_ID)
) ;

-- 注文一覧
drop view V_ORDERS;

create view V_ORDERS as 
select o.*, c.NAME from ORDERS o join CUSTOMER c on c.CUSTOMER_ID = o.CUSTOMER_ID
;

alter table ORDERS
  add constraint FK_ORDERS_CUSTOMER foreign key (CUSTOMER_ID) references CUSTOMER(CUSTOMER_ID);

execute sp_addextendedproperty N'MS_Description', N'顧客', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', null, null;
execute sp_addextendedproperty N'MS_Description', N'顧客ID', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', N'COLUMN', N'CUSTOMER_ID';
execute sp_addextendedproperty N'MS_Description', N'顧客名', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', N'COLUMN', N'NAME';
execute sp_addextendedproperty N'MS_Description', N'作成日', N'SCHEMA', N'dbo', N'TABLE', N'CUSTOMER', N'COLUMN', N'CREATED';

execute sp_addextendedproperty N'MS_Description', N'注文', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', null, null;
execute sp_addextendedproperty N'MS_Description', N'注文ID', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'ORDER_ID';
execute sp_addextendedproperty N'MS_Description', N'顧客ID', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'CUSTOMER_ID';
execute sp_addextendedproperty N'MS_Description', N'作成日', N'SCHEMA', N'dbo', N'TABLE', N'ORDERS', N'COLUMN', N'CREATED';

execute sp_addextendedproperty N'MS_Description', N'注文一覧', N'SCHEMA', N'dbo', N'VIEW', N'V_ORDERS', null, null;
execute sp_addextendedproperty N'MS_Description', N'ORDER_ID', N'SCHEMA', N'dbo', N'VIEW', N'V_ORDERS', N'COLUMN', N'ORDER_ID';
execute sp_addextendedproperty N'MS_Description', N'CUSTOMER_ID', N'SCHEMA', N'dbo', N'VIEW', N'V_ORDERS', N'COLUMN', N'CUSTOMER_ID';
execute sp_addextendedproperty N'MS_Description', N'NAME', N'SCHEMA', N'dbo', N'VIEW', N'V_ORDERS', N'COLUMN', N'NAME';

