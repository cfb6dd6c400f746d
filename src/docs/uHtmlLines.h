// The line builder of the definition pages, shared by the document sets and the blocks their pages are made of.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uSafeFileWriter.h"

namespace kdn2 {

// A block or page under construction: lines of leading tabs and text, each ended by CR LF when joined.
class THtmlLines {
public:
    void Add(int tabs, std::string_view a, std::string_view b = {}, std::string_view c = {})
    {
        std::string line(static_cast<size_t>(tabs), '\t');
        line.append(a).append(b).append(c);
        m_Lines.push_back(std::move(line));
    }
    // A block that already ends with CR LF, kept as one line (an empty line follows it in the text).
    void AddBlock(std::string block) { m_Lines.push_back(std::move(block)); }
    std::string Text() const
    {
        std::string text;
        for (const auto& line : m_Lines) text.append(line).append(kCrLf);
        return text;
    }
    // The text as a file: UTF-8 with a byte-order mark, built whole and written in one step; bytes of a value
    // that are no UTF-8 are refused, naming the line, as every text writer refuses them.
    void Save(const std::string& path) const { WriteTextFile(path, m_Lines, *TUTF8Encoding::GetEncoding()); }

private:
    static constexpr std::string_view kCrLf = "\r\n";
    std::vector<std::string> m_Lines;
};

} // namespace kdn2
