// Generates scripts of mixed SQL statements of a requested size: the benchmark's input and a large test input.
// The statements stay within what every formatter in the benchmark parses: DDL, DML and queries with joins,
// sub-queries, CASE and comments.
#pragma once

#include <string>

namespace kdn2::test {

// A small deterministic generator, so every run produces the same text.
class SqlScriptGenerator {
public:
    explicit SqlScriptGenerator(unsigned long seed = 12345) : m_Seed(seed) {}

    // Statements, each ending in ";" and a line feed, until the text holds at least size bytes.
    std::string Script(size_t size)
    {
        std::string out;
        out.reserve(size + 1024);
        while (out.size() < size) out += Statement();
        return out;
    }

private:
    unsigned Next(unsigned n)
    {
        m_Seed = m_Seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>((m_Seed >> 33) % n);
    }

    std::string Name(const char* stem) { return std::string(stem) + std::to_string(Next(50)); }

    std::string Statement()
    {
        const std::string t = Name("tab"), u = Name("ref"), a = Name("col"), b = Name("col"), c = Name("col");
        switch (Next(7)) {
        case 0:
            return "CREATE TABLE " + t + " (id integer NOT NULL PRIMARY KEY, " + a + " varchar(100) NOT NULL, " + b +
                   " numeric(12, 2) DEFAULT 0, " + c + " date, CONSTRAINT fk_" + t + " FOREIGN KEY (" + a +
                   ") REFERENCES " + u + " (id));\n";
        case 1:
            return "INSERT INTO " + t + " (id, " + a + ", " + b + ") VALUES (" + std::to_string(Next(100000)) +
                   ", 'value " + std::to_string(Next(1000)) + "', " + std::to_string(Next(1000)) + ".25);\n";
        case 2:
            return "UPDATE " + t + " SET " + a + " = " + a + " + 1, " + b +
                   " = 'x' WHERE id = " + std::to_string(Next(1000)) + " AND " + c + " IS NOT NULL;\n";
        case 3: return "DELETE FROM " + t + " WHERE " + a + " IN (SELECT id FROM " + u + " WHERE " + b + " < 10);\n";
        case 4:
            return "-- totals per group\nSELECT x." + a + ", count(*) AS cnt, sum(y." + b +
                   ") AS total, CASE WHEN sum(y." + b + ") > 100 THEN 'high' WHEN sum(y." + b +
                   ") > 10 THEN 'mid' ELSE 'low' END AS band FROM " + t + " x INNER JOIN " + u +
                   " y ON y.id = x.id LEFT JOIN " + Name("tab") + " z ON z.id = y." + c + " WHERE x." + c +
                   " BETWEEN 1 AND 100 AND (y." + a + " = 'a' OR y." + a + " = 'b') GROUP BY x." + a +
                   " HAVING count(*) > 1 ORDER BY total DESC;\n";
        case 5:
            return "SELECT " + a + ", " + b + " FROM (SELECT " + a + ", " + b + ", row_number() OVER (PARTITION BY " +
                   a + " ORDER BY " + b + " DESC) AS rn FROM " + t + " WHERE " + c +
                   " >= '2024-01-01') s WHERE rn <= 3;\n";
        default:
            return "/* refresh of " + t + " */\nSELECT DISTINCT " + a + " FROM " + t + " WHERE EXISTS (SELECT 1 FROM " +
                   u + " WHERE " + u + ".id = " + t + "." + b + " AND " + u + "." + c + " <> 0) ORDER BY " + a + ";\n";
        }
    }

    unsigned long m_Seed;
};

} // namespace kdn2::test
