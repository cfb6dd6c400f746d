-- 受注管理のテーブル定義と集計クエリ
CREATE TABLE 顧客 (
    顧客ID     integer NOT NULL PRIMARY KEY,
    顧客名     varchar(100) NOT NULL, -- 会社名または氏名
    フリガナ   varchar(200),
    登録日     date DEFAULT current_date
);
CREATE TABLE 受注 (
    受注番号   bigint NOT NULL PRIMARY KEY,
    顧客ID     integer NOT NULL REFERENCES 顧客 (顧客ID),
    受注日     date NOT NULL,
    金額       numeric(12,0) DEFAULT 0 /* 税込み */
);
INSERT INTO 顧客 (顧客ID, 顧客名, フリガナ) VALUES (1, '株式会社サンプル', 'カブシキガイシャサンプル');
INSERT INTO 受注 VALUES (100, 1, '2024-04-01', 12000), (101, 1, '2024-04-15', 3500);
SELECT 顧, 客.顧客名 AS "お客様の名前", sum(受.金額) AS 合計金額,
       CASE WHEN sum(受.金額) >= 10000 THEN '大口' ELSE '小口' END AS 区分
  FROM 顧客 客
  INNER JOIN 受注 受 ON 受.顧客ID = 客.顧客ID
 WHERE 受.受注日 BETWEEN '2024-04-01' AND '2024-04-30' -- 4月分
   AND 客.顧客名 LIKE '%サンプル%'
 GROUP BY 客.顧客名
 ORDER BY 合計金額 DESC;
UPDATE 受注 SET 金額 = 金額 * 1.1 WHERE 受注番号 IN (SELECT 受注番号 FROM 受注 WHERE 受注日 < '2024-01-01');
SELECT 全角スペース　を含む列 FROM テスト;
