// The option object: one field per user setting, loaded from the settings store with fixed defaults.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uOptionFields.h"
#include "base/uSettings.h"
#include "base/uTextUtils.h"

namespace kdn2 {

enum TGenOSEndSession : uint8_t { goesDialog, goesNoSave, goesSave, goesNoEndSession };
enum TDetectFileChange : uint8_t { dfcNoAction, dfcDialog, dfcReload };
enum TBooleanStyle : uint8_t { bsTrueFalse, bsTF, bsCheckBox };
enum TBinaryExpressionMode : uint8_t { bemNone, bemHex, bemBase64, bemEncodingString };
enum TBackgroundColorIndex : uint8_t { bciNone, bciBlue, bciGreen, bciOrange, bciPink, bciPurple, bciYellow, bciGray };
enum TSqlParameterMode : uint8_t { spmNone, spmCollon, spmCollonAndAt };
enum TSqlHistoryMode : uint8_t { shmNone, shmDMLOnly, shmAll };
enum TSqlRunOption : uint8_t { roProcedureDDL, roCaretPos, roCaretAfter, roAll };
enum TMultiSqlSeparator : uint8_t { mssSemicolon, mssSlash, mssGO };
enum TSqlEditorInitialDatabase : uint8_t { idNone, idDBTree, idPrivWindow };
enum TSqlEditorTabAction : uint8_t { setaFocus, setaChar };
enum TSqlFormatCase : uint8_t { sfcNoproc, sfcUpperCase, sfcLowerCase };
enum TSqlFormatCommaPositon : uint8_t { scpBefore, scpAfter };
enum TSqlFormatQuoteOption : uint8_t { sfqoNone, sfqoAuto, sfqoDoubleQuote, sfqoBracket, sfqoBackQuote };
enum TUseTitle : uint8_t { utNone, utFieldName, utDisplayLabel };
enum TQuotateMark : uint8_t { qmNone, qmSingle, qmDouble };
enum TColumnTitleType : uint8_t { ctNone, ctDisplayLabel, ctFieldName, ctBoth };
enum TERAntiAliasType : uint8_t { aaNone, aaAntiAlias, aaClearType };

// One persona of an AI assistant service; nothing in this program creates one.
struct TAiPersona {
    std::string Name;
    std::string Service;
    std::string Url;
    std::string ApiKey;
    std::string Model;
    int32_t MaxTokens = 0;
    std::string Reasoning;
    std::string AdditionalSystemText;
};

// The NLS_LANG value for a Windows locale id, empty when the id has none.
std::string NlsLangForLocaleId(int localeId);

class TKdOption {
public:
    TKdOption();

#define KDN2_DECLARE_OPTION(kind, type, field, key, def, lo, hi) type field{};
    KDN2_OPTION_FIELDS(KDN2_DECLARE_OPTION)
#undef KDN2_DECLARE_OPTION

    // Fields without a stored key.
    int32_t GenFormFontCharset = 0;
    bool GenToolBarButtonFlat = false;
    bool TableFillSpace = false;
    bool AiEnabled = false;
    int32_t AiDefaultPersonaIdx = 0;
    int32_t AiPersonaCount = 0;
    std::vector<std::unique_ptr<TAiPersona>> AiPersonaList;
    std::string DefaultDateFormat;
    std::string DefaultTimeFormat;
    int32_t SqlEditorFontSizePct = 0;

    // Loads every setting from the store OpenSettings gives.
    void LoadOption();
    // Loads every setting from store; localeId stands for the system's default locale.
    void LoadOption(TSettings& store, int localeId);
    // Writes every setting to the store OpenSettings gives.
    void SaveOption();
    void SaveOption(TSettings& store);

    // The persona to use, or nullptr.
    TAiPersona* AiSelectedPersona();

private:
    TAiPersona* _AiSelectedPersona = nullptr;
};

// The process-wide option object.
TKdOption& Option();

} // namespace kdn2
