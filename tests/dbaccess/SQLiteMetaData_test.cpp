// Metadata kinds of the SQLite back end: their field names, restrictions (bound, never spliced), primary keys
// and indexes under the names the provider lists expect.
#include <gtest/gtest.h>

#include "SQLiteFixture.h"

namespace kdn2::test {
namespace {

// The schema gives a single-column key, a named composite key, a key in reverse column order, a
// unique column, a foreign key, a descending index and a view.
class SQLiteMetaData : public SQLiteFixture {
protected:
    void SetUp() override
    {
        SQLiteFixture::SetUp();
        Exec("create table dept(id integer primary key, name varchar(30) not null unique)");
        Exec("create table emp(a int, b int, salary numeric(10,2), dept_id integer references dept(id), "
             "constraint pk_emp primary key (a, b))");
        // The key is declared as (y, x) against column order x, y, so the key tests show columns
        // listed by key position.
        Exec("create table pair(x text, y text, primary key (y, x))");
        // salary is indexed descending so that SORT_ORDER can be seen as DESC next to dept_id's
        // ASC.
        Exec("create index ix_emp_salary on emp(salary desc, dept_id)");
        Exec("create view v_emp as select * from emp");
    }
    // Rows of a kind as "F1=v1;F2=v2" lines for the listed fields.
    std::vector<std::string> Rows(const std::string& kind, std::initializer_list<std::pair<const char*, const char*>> r,
                                  std::initializer_list<const char*> fields)
    {
        // Each restriction pair goes into the options by field name; an empty list restricts
        // nothing.
        TDbOptions restrictions;
        for (const auto& [k, v] : r) restrictions.Set(k, v);
        auto ds = Conn().OpenMetaData(kind, restrictions);
        std::vector<std::string> out;
        // Fields of a row are joined with ';' in the order asked. An empty value leaves nothing
        // between separators, as in ";dept;TABLE".
        for (; !ds->Eof(); ds->Next()) {
            std::string line;
            bool first = true;
            for (const char* f : fields) {
                if (!first) line += ';';
                first = false;
                line += ds->FieldByName(f).AsString();
            }
            out.push_back(line);
        }
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_F(SQLiteMetaData, Tables)
{
    // The TABLE_TYPE list leaves out the view. TABLE_SCHEMA comes back empty for each table.
    EXPECT_EQ(Rows("tables", {{"TABLE_TYPE", "TABLE,SYNONYM"}}, {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}),
              (V{";dept;TABLE", ";emp;TABLE", ";pair;TABLE"}));
    // Names are matched without regard to case: V_EMP finds v_emp.
    EXPECT_EQ(Rows("tables", {{"TABLE_TYPE", "TABLE,VIEW,SYNONYM"}, {"TABLE_NAME", "V_EMP"}},
                   {"TABLE_NAME", "TABLE_TYPE"}),
              (V{"v_emp;VIEW"}));
    // A restriction is compared, not spliced into SQL.
    EXPECT_EQ(Rows("tables", {{"TABLE_NAME", "x' or '1'='1"}}, {"TABLE_NAME"}), V{});
    // Any schema restriction gives no rows here.
    EXPECT_EQ(Rows("tables", {{"TABLE_SCHEMA", "elsewhere"}}, {"TABLE_NAME"}), V{});
}

TEST_F(SQLiteMetaData, Columns)
{
    // a and b report NULLABLE 0 though declared without not null, since they form the primary key.
    // numeric(10,2) gives precision 10 and scale 2 but no length, and type names come back upper
    // case.
    EXPECT_EQ(Rows("columns", {{"TABLE_NAME", "emp"}},
                   {"COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"}),
              (V{"a;1;INT;;;;0", "b;2;INT;;;;0", "salary;3;NUMERIC;;10;2;1", "dept_id;4;INTEGER;;;;1"}));
    // varchar(30) gives DATA_LENGTH 30, and the column restriction also ignores case.
    EXPECT_EQ(Rows("columns", {{"TABLE_NAME", "dept"}, {"COLUMN_NAME", "NAME"}},
                   {"DATA_TYPE", "DATA_LENGTH", "NULLABLE"}),
              (V{"VARCHAR;30;0"}));
}

TEST_F(SQLiteMetaData, ConstraintsAndTheirColumns)
{
    // Brackets around the table name are removed. The unnamed foreign key is listed as FK_emp_0.
    EXPECT_EQ(Rows("constraints", {{"TABLE_NAME", "[emp]"}}, {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}),
              (V{"pk_emp;PRIMARY KEY", "FK_emp_0;FOREIGN KEY"}));
    // Surrounding spaces and case in the table name are ignored. The unique name column shows up
    // under SQLite's own autoindex name.
    EXPECT_EQ(Rows("constraints", {{"TABLE_NAME", " DEPT "}}, {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}),
              (V{"autoindex0;PRIMARY KEY", "sqlite_autoindex_dept_1;UNIQUE"}));
    // The key columns come back in key order, y before x, with positions starting at 1.
    EXPECT_EQ(Rows("constraintcolumns", {{"TABLE_NAME", "pair"}, {"CONSTRAINT_NAME", "autoindex0"}},
                   {"COLUMN_NAME", "COLUMN_POSITION"}),
              (V{"y;1", "x;2"}));
    EXPECT_EQ(Rows("constraintcolumns", {{"TABLE_NAME", "emp"}, {"CONSTRAINT_NAME", "pk_emp"}}, {"COLUMN_NAME"}),
              (V{"a", "b"}));
    // Only one pair of brackets is removed; an opening one alone stays part of the name.
    EXPECT_EQ(Rows("constraints", {{"TABLE_NAME", "[emp"}}, {"CONSTRAINT_NAME"}), V{});
}

TEST_F(SQLiteMetaData, IndexesAndTheirColumns)
{
    // The primary key index reports UNIQUE 1, and the plain index reports 0.
    EXPECT_EQ(Rows("indexes", {{"TABLE_NAME", "emp"}}, {"INDEX_NAME", "UNIQUE"}),
              (V{"autoindex0;1", "ix_emp_salary;0"}));
    EXPECT_EQ(Rows("indexcolumns", {{"TABLE_NAME", "emp"}, {"INDEX_NAME", "ix_emp_salary"}},
                   {"COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"}),
              (V{"salary;1;DESC", "dept_id;2;ASC"}));
    // Index columns of the reversed key also follow key order.
    EXPECT_EQ(Rows("indexcolumns", {{"TABLE_NAME", "pair"}, {"INDEX_NAME", "autoindex0"}}, {"COLUMN_NAME"}),
              (V{"y", "x"}));
}

TEST_F(SQLiteMetaData, RoutineKindsExistWithoutRowsAndUnknownKindsFail)
{
    // Routine kinds open as empty sets that still carry their fields, so a caller can read their
    // layout.
    for (const char* kind : {"procedures", "procedureparameters"}) {
        auto ds = Conn().OpenMetaData(kind, {});
        EXPECT_TRUE(ds->Eof());
        EXPECT_NE(ds->FindField("PROCEDURE_NAME"), nullptr);
    }
    // A kind the back end does not know throws EDbError rather than giving an empty set.
    EXPECT_THROW(Conn().OpenMetaData("triggers", {}), EDbError);
}

} // namespace
} // namespace kdn2::test
