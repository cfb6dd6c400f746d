// Rows a data set receives as text, handed to a reader that writes text without a typed value per field.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kdn2 {

// What the text a set hands over for a column stands for.
enum class TColumnText : uint8_t {
    // Not handed over: the field holds the value.
    None,
    // The value is the text itself.
    String,
    // The value is the integer the text spells, written in its shortest form ("-12", never "+12" or "012").
    Integer,
    // The value is true for the text "t", false for any other.
    Boolean,
    // The value is the exact decimal number the text spells, kept as it is ("-12.50", "NaN").
    Decimal
};

// A data set that receives its rows as text and can hand some columns over as that text: a reader that writes
// text then spares the typed value of each of those fields.
class TRowTextSource {
public:
    virtual ~TRowTextSource() = default;
    // What column i's text stands for; None when the set cannot hand it over.
    virtual TColumnText ColumnTextKind(int i) const = 0;
    // The columns (true at their index) whose fields the set stops loading, their values coming only through
    // RowTexts; an empty list loads every field again. Columns of kind None are always loaded.
    virtual void TakeColumnsAsText(std::vector<bool> taken) = 0;
    // The current row's values as text, one per column, a view without data for NULL; valid until the set moves.
    // Only columns whose kind is not None hold their value's text. Null when the set has no such texts.
    virtual const std::vector<std::string_view>* RowTexts() const = 0;

protected:
    // The columns of taken without those of kind None, which are always loaded.
    std::vector<bool> TakenWithText(std::vector<bool> taken) const
    {
        for (size_t i = 0; i < taken.size(); ++i)
            if (taken[i] && ColumnTextKind(static_cast<int>(i)) == TColumnText::None) taken[i] = false;
        return taken;
    }
};

} // namespace kdn2
