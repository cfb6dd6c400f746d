// The /ERIMAGE mode of the command object: one page of an ER diagram file drawn into a BMP, PNG, JPEG or GIF file.
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/uERModeSupport.h"
#include "app/uKdN2cmd.h"
#include "app/uModeSwitches.h"
#include "er/uER.h"
#include "er/uERCommon.h"
#include "er_render/uERRender.h"
#include "platform/uCairoCanvas.h"
#include "platform/uImageEncoders.h"
#include "platform/uPlatform.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

namespace {

enum class TImageFormat { Bmp, Png, Jpeg, Gif };

// The format by the extension from the last "." on, in any case.
TImageFormat ImageFormatOf(const std::string& sFileName)
{
    const auto dot = sFileName.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : LowerCase(sFileName.substr(dot));
    if (ext == ".png") return TImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return TImageFormat::Jpeg;
    if (ext == ".gif") return TImageFormat::Gif;
    if (ext == ".bmp") return TImageFormat::Bmp;
    throw Exception("Unknown image format. Image file extension must be .bmp|.png|.jpg|.gif ");
}

// The width in pixels of the current page at dpi.
int WidthAtDPI(const TERDocument& doc, int dpi)
{
    const TERPage* page = doc.GetCurrentPageInfo();
    const double width = page ? page->Width() : 0;
    return RoundHalfEven(width / 10 * dpi * 10 / 254);
}

// Makes the named page the current one; a name that is no page is told in the user's language with the names there
// are.
void SetPageByName(TERDocument& doc, const std::string& name)
{
    if (doc.IndexOfPage(name) >= 0 || platform::GetUILanguage() == "ja") {
        doc.SetCurrentPage(name);
        return;
    }
    std::string names;
    for (const auto& page : doc.Pages()) names += (names.empty() ? "" : ", ") + page.Name;
    throw Exception(fmt::format("ER diagram page not found. [{}] The pages of the file: {}.", name, names));
}

} // namespace

void TKdN2cmd::OutputERImage(const TModeSwitchValues& switches)
{
    std::string erFileName;
    std::unique_ptr<TERDocument> doc = OpenERDocumentOfSwitches(switches, erFileName);

    // Unset until /Width or /DPI gives it: a width those switches make too small is refused before drawing, not
    // replaced by the default. /Width=0 is the default.
    std::optional<int> width;
    // The switch that set the width, as written, for a width the page cannot be drawn at.
    std::string widthFrom;
    const TERDrawSwitches drawSwitches(switches);
    const std::optional<std::string> outGiven = switches.Text("/OutFileName");
    // The page and the width depend on the order the switches stand in (/DPI takes the width of the page then).
    for (const TSwitchEntry& entry : switches.Entries()) {
        const std::string& value = entry.Value;
        if (entry.Is("/Page")) {
            SetPageByName(*doc, value);
        } else if (entry.Is("/PageIdx")) {
            const int idx = StrToInt(value);
            const int count = static_cast<int>(doc->Pages().size());
            if (idx < 0 || idx >= count)
                throw Exception(fmt::format("Invalid parameter value. {}={}: the file has {} page{}, so the index is "
                                            "0 to {}.",
                                            entry.Name, value, count, count == 1 ? "" : "s", count - 1));
            doc->SetCurrentPage(doc->Pages()[static_cast<size_t>(idx)].Name);
        } else if (entry.Is("/Width")) {
            const int given = StrToInt(value);
            width = given == 0 ? std::nullopt : std::optional<int>(given);
            widthFrom = entry.Name + "=" + value;
        } else if (entry.Is("/DPI")) {
            width = WidthAtDPI(*doc, StrToInt(value));
            widthFrom = entry.Name + "=" + value;
        }
    }
    if (!outGiven) throw Exception(fmt::format("{} parameter is required.", "/OutFileName"));
    const std::string& outFileName = *outGiven;
    if (!width) width = WidthAtDPI(*doc, 96);
    // Checked before drawing: a wrong name would otherwise cost a whole drawing first.
    const TImageFormat format = ImageFormatOf(outFileName);
    RefuseRunInput(outFileName);

    TERRenderer renderer(*doc);
    // A width the page cannot be drawn at is refused before the pictures are loaded and the drawing starts.
    int height = 0, scale = 0;
    try {
        renderer.BitmapGeometry(doc->CurrentPage(), *width, height, scale);
    } catch (const Exception& e) {
        if (widthFrom.empty()) throw;
        throw Exception(fmt::format("Invalid parameter value. {}: {}", widthFrom, e.what()));
    }
    renderer.LoadPictures();
    std::string bytes;
    DrawApart(
        [&](const platform::TForkedWrite& write) {
            std::unique_ptr<TCairoBitmap> bitmap = renderer.CreateBitmap(doc->CurrentPage(), *width, erFileName,
                                                                         drawSwitches.BkColor, drawSwitches.Shadow);
            const TRgbPixels pixels{bitmap->Width(), bitmap->Height(), bitmap->Stride(), bitmap->Data()};
            switch (format) {
            case TImageFormat::Bmp: write(EncodeBMP(pixels)); break;
            case TImageFormat::Png: write(EncodePNG(pixels)); break;
            case TImageFormat::Jpeg: write(EncodeJPEG(pixels)); break;
            case TImageFormat::Gif: write(EncodeGIF(pixels)); break;
            }
        },
        [&bytes](std::string_view part) { bytes.append(part); });
    TSafeFileWriter writer(outFileName, false);
    writer.Write(bytes);
    writer.Commit();
}

} // namespace kdn2
