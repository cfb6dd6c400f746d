// The picture cache of a document: each picture a shape names is loaded once, relative names against the ER
// file's folder. Loading itself is done by a loader that the drawing code installs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kdn2 {

class TERDocument;

// A loaded picture; the drawing code derives its own image type from it.
class TERImage {
public:
    virtual ~TERImage() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

// Loads a picture from a path; null when it cannot be read.
using TERImageLoader = std::function<std::unique_ptr<TERImage>(const std::string& sPath)>;

// Pictures by the name the shape stores, names differing only in letter case sharing one entry.
class TERImageCache {
public:
    explicit TERImageCache(TERDocument* document);

    // The cached or newly loaded picture, owned by the cache; null when it cannot be loaded (tried again next time).
    TERImage* GetImage(const std::string& sFileName);
    // Drops the cached picture so that the next GetImage reads the file again.
    void Reload(const std::string& sFileName);
    // The path GetImage loads: an absolute name ("/...") as it is, else the ER file's folder and the name.
    std::string ResolvePath(const std::string& sFileName) const;

    // The loader used by every cache; by default none (every picture is missing).
    static void SetLoader(TERImageLoader loader);

private:
    TERDocument* m_Document;
    std::map<std::string, std::unique_ptr<TERImage>> m_ssImageList; // key: the name case-folded
};

} // namespace kdn2
