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

} // namespace

void TKdN2cmd::OutputERImage(const TStringList& switches)
{
    CheckModeSwitches(TRunMode::ERImage, switches);
    std::string erFileName;
    std::unique_ptr<TERDocument> doc = OpenERDocumentOfSwitches(switches, erFileName);

    // Unset until /Width or /DPI gives it: a width those switches make too small is refused by the drawing, not
    // replaced by the default.
    std::optional<int> width;
    TERDrawSwitches drawSwitches;
    bool outGiven = false;
    std::string outFileName;
    for (const auto& entry : switches) {
        const auto [name, value] = SplitSwitch(entry);
        if (SameText(name, "/ERD")) {
            continue;
        } else if (SameText(name, "/OutFileName")) {
            outGiven = true;
            outFileName = value;
        } else if (SameText(name, "/Page")) {
            doc->SetCurrentPage(value);
        } else if (SameText(name, "/PageIdx")) {
            const int idx = StrToInt(value);
            if (idx < 0 || idx >= static_cast<int>(doc->Pages().size())) RaiseListIndexError(idx);
            doc->SetCurrentPage(doc->Pages()[static_cast<size_t>(idx)].Name);
        } else if (SameText(name, "/Width")) {
            // Its range is checked with the other switches.
            width = StrToInt(value);
        } else if (SameText(name, "/DPI")) {
            width = WidthAtDPI(*doc, StrToInt(value));
        } else if (drawSwitches.Read(name, value)) {
            continue;
        } else {
            RaiseUnknownParameter(entry);
        }
    }
    if (!outGiven) throw Exception(fmt::format("{} parameter is required.", "/OutFileName"));
    if (!width) width = WidthAtDPI(*doc, 96);
    // Checked before drawing: a wrong name would otherwise cost a whole drawing first.
    const TImageFormat format = ImageFormatOf(outFileName);
    RefuseRunInput(outFileName);

    TERRenderer renderer(*doc);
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
