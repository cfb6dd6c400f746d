// The /ERPDF mode of the command object: pages of an ER diagram file printed to a PDF file.
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/uERModeSupport.h"
#include "app/uKdN2cmd.h"
#include "app/uModeSwitches.h"
#include "er/uER.h"
#include "er_render/uERRender.h"
#include "platform/uCairoCanvas.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {

namespace {

constexpr const char* kSameName = "ER diagram file and output PDF file have the same name.";

// The ER file's name with ".pdf" for its extension. Only a "." of the file name itself counts: one in a folder name
// ("v1.2/model") would put the PDF into another folder.
std::string DefaultPdfName(const std::string& sERFileName)
{
    const auto slash = sERFileName.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = sERFileName.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) return sERFileName + ".pdf";
    return sERFileName.substr(0, dot) + ".pdf";
}

} // namespace

void TKdN2cmd::OutputERPDF(const TModeSwitchValues& switches)
{
    std::string erFileName;
    std::unique_ptr<TERDocument> doc = OpenERDocumentOfSwitches(switches, erFileName);

    bool logicalView = doc->LogicalView();
    bool physicalView = !logicalView;
    if (const std::optional<int> view = switches.Code("/View")) {
        // 1 logical, 2 physical, 3 both.
        logicalView = (*view & 1) != 0;
        physicalView = (*view & 2) != 0;
    }
    const TERDrawSwitches drawSwitches(switches);
    const std::optional<std::string> pdfGiven = switches.Text("/Pdf");
    std::string pdfName = pdfGiven.value_or(std::string());
    const std::optional<std::string> pagesValue = switches.Text("/Pages");
    const bool pagesGiven = pagesValue.has_value();
    TStringList pages;
    if (pagesGiven) {
        const std::string& value = *pagesValue;
        size_t start = 0;
        while (true) {
            const size_t comma = value.find(',', start);
            pages.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    if (pagesGiven) {
        for (const auto& page : pages)
            if (!doc->GetPageInfo(page)) throw Exception(fmt::format("ER diagram page not found. [{}]", page));
    } else {
        for (const auto& page : doc->Pages()) pages.push_back(page.Name);
    }
    if (!pdfGiven) pdfName = DefaultPdfName(erFileName);
    // The PDF would overwrite the diagram or another input: the same text in any letter case, or any other name of
    // the file ("./m.er" and "m.er").
    if (SameText(erFileName, pdfName)) throw Exception(kSameName);
    RefuseRunInput(pdfName);

    TSafeFileWriter writer(pdfName, false);
    TERRenderer renderer(*doc);
    renderer.LoadPictures();
    DrawApart(
        [&](const platform::TForkedWrite& write) {
            TCairoPdfDevice device([&write](const unsigned char* data, std::size_t size) {
                write(std::string_view(reinterpret_cast<const char*>(data), size));
            });
            renderer.Print(device, pages, erFileName, physicalView, logicalView, drawSwitches.BkColor,
                           drawSwitches.Shadow);
        },
        [&writer](std::string_view bytes) { writer.Write(bytes); });
    writer.Commit();
}

} // namespace kdn2
