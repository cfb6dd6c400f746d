// The kind of diagram objects: what each object says it is must be what the language's own type information says.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "er/uER.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er/uERView.h"

using namespace kdn2;

namespace {

// Checks that the kind test Is<T>() and the cast As<T>() of ER diagram objects agree with
// dynamic_cast for every class of the hierarchy. Objects are checked both when made directly and
// when read from sample ER files. Disagreements runs DisagreementOver once per class and collects
// the names of the checks that failed, so an empty vector means full agreement. kData is the test
// data root the file names are appended to.
const std::string kData = kdn2::test::TestDataDir();

// Is<T>() and As<T>() of obj against dynamic_cast, for every class of the hierarchy; the failures name them.
template <class T>
std::string DisagreementOver(const TERObject& obj, const char* className)
{
    const T* byType = dynamic_cast<const T*>(&obj);
    // Is<T> must be true exactly when dynamic_cast succeeds, and As<T> must return the same
    // pointer, null when the cast fails.
    if (obj.Is<T>() != (byType != nullptr)) return std::string("Is<") + className + ">";
    if (obj.As<T>() != byType) return std::string("As<") + className + ">";
    return {};
}

std::vector<std::string> Disagreements(const TERObject& obj)
{
    std::vector<std::string> out;
    // The list is built in full before the loop, so every class is checked even after one
    // disagrees.
    for (const std::string& d : {
             DisagreementOver<TERObject>(obj, "TERObject"),
             DisagreementOver<TERPageObject>(obj, "TERPageObject"),
             DisagreementOver<TERMultiPageObject>(obj, "TERMultiPageObject"),
             DisagreementOver<TEREntity>(obj, "TEREntity"),
             DisagreementOver<TERView>(obj, "TERView"),
             DisagreementOver<TERSubtype>(obj, "TERSubtype"),
             DisagreementOver<TERRelation>(obj, "TERRelation"),
             DisagreementOver<TERComment>(obj, "TERComment"),
             DisagreementOver<TERShape>(obj, "TERShape"),
             DisagreementOver<TERLine>(obj, "TERLine"),
             DisagreementOver<TERDocument>(obj, "TERDocument"),
         })
        if (!d.empty()) out.push_back(d);
    return out;
}

} // namespace

TEST(ERObject, EachClassHasItsOwnKindAndTheBasesItDerivesFrom)
{
    TERDocument doc;
    doc.AddPage("MAIN");
    doc.SetCurrentPage("MAIN");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TERObject>()> make;
        TERObjectKind kind;
    };
    const Case cases[] = {
        {"entity", [&] { return std::make_unique<TEREntity>(&doc, "E", "e"); }, TERObjectKind::Entity},
        {"view", [&] { return std::make_unique<TERView>(&doc, "V", "v"); }, TERObjectKind::View},
        {"subtype", [&] { return std::make_unique<TERSubtype>(&doc, "S", "s"); }, TERObjectKind::Subtype},
        {"relation", [&] { return std::make_unique<TERRelation>(&doc); }, TERObjectKind::Relation},
        {"comment", [&] { return std::make_unique<TERComment>(&doc); }, TERObjectKind::Comment},
        {"shape", [&] { return std::make_unique<TERShape>(&doc); }, TERObjectKind::Shape},
        {"line", [&] { return std::make_unique<TERLine>(&doc); }, TERObjectKind::Line},
        {"document", [] { return std::make_unique<TERDocument>(); }, TERObjectKind::Document},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<TERObject> obj = c.make();
        // Kind() must report the class itself, not one of its bases.
        EXPECT_EQ(obj->Kind(), c.kind) << c.name;
        EXPECT_EQ(Disagreements(*obj), std::vector<std::string>{}) << c.name;
    }
}

TEST(ERObject, ObjectsReadFromAFileSayWhatTheyAre)
{
    for (const char* file : {"er/objects.er", "er/sample.er", "er/awkward.er", "er_render/ddl-mixed.er"}) {
        TERDocument doc;
        doc.OpenDocument(kData + "/" + file);
        ASSERT_GT(doc.Count(), 0) << file;
        // Null entries in the document's object list are skipped.
        for (int i = 0; i < doc.Count(); ++i)
            if (const TERObject* obj = doc.GetObj(i))
                EXPECT_EQ(Disagreements(*obj), std::vector<std::string>{}) << file << " object " << i;
    }
}
