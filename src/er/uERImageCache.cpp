// The picture cache of a document.
#include "er/uERImageCache.h"

#include "er/uER.h"
#include "er/uERCommon.h"

namespace kdn2 {

namespace {

TERImageLoader& Loader()
{
    static TERImageLoader loader;
    return loader;
}

} // namespace

TERImageCache::TERImageCache(TERDocument* document) : m_Document(document) {}

void TERImageCache::SetLoader(TERImageLoader loader) { Loader() = std::move(loader); }

// An absolute name is returned as it is; otherwise the name is put after the document file's
// folder, so "dir/model.er" with "pic.png" gives "dir/pic.png", and a document name without a
// slash leaves the name unchanged.
std::string TERImageCache::ResolvePath(const std::string& sFileName) const
{
    if (!sFileName.empty() && sFileName[0] == '/') return sFileName;
    std::string folder;
    if (m_Document) {
        const std::string& docName = m_Document->FileName;
        const size_t slash = docName.find_last_of('/');
        if (slash != std::string::npos) folder = docName.substr(0, slash + 1);
    }
    return folder + sFileName;
}

TERImage* TERImageCache::GetImage(const std::string& sFileName)
{
    // The case-folded key makes names that differ only in letter case share one entry, and a hit
    // returns without calling the loader.
    const std::string key = FoldCaseUnicode(sFileName);
    if (const auto it = m_ssImageList.find(key); it != m_ssImageList.end()) return it->second.get();
    if (!Loader()) return nullptr;
    std::unique_ptr<TERImage> image = Loader()(ResolvePath(sFileName));
    // Failed or zero-sized loads are not stored, so the next call tries the file again.
    if (!image || image->Width() == 0 || image->Height() == 0) return nullptr;
    TERImage* result = image.get();
    m_ssImageList.emplace(key, std::move(image));
    return result;
}

// Erasing destroys the cached picture, so pointers that GetImage returned earlier for this name no
// longer refer to a live picture.
void TERImageCache::Reload(const std::string& sFileName) { m_ssImageList.erase(FoldCaseUnicode(sFileName)); }

} // namespace kdn2
