// What a string written for ADO's ODBC bridge becomes before the driver manager reads it.
#include "platform/providers/odbc/ado_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf.h"

namespace tessorin::platform::odbc {
namespace {

// One row traced: Password="a;b}c" loses its quotes, the semicolon then calls for braces, and the
// closing brace inside is doubled, giving PWD={a;b}}c}. Whether Data Source becomes DSN depends on
// a Driver anywhere in the string, even in Extended Properties that come after it, so it cannot be
// settled pair by pair.
TEST(OdbcAdoKeywordsTest, AdoNamesBecomeOdbcOnes) {
    const struct {
        const char *name;
        // Spacing and empty pairs survive only when there is nothing to translate, as in the first
        // row; once an ADO key is present, the pairs are written anew without them.
        const char16_t *written;
        const char16_t *odbc;
    } cases[] = {
        {"no ADO key: the text as written", u" DSN = a ;uid=b;;PWD={x;y}", u" DSN = a ;uid=b;;PWD={x;y}"},
        {"Data Source is the DSN", u"Provider=MSDASQL;Data Source=shop;User ID=app;Password=secret",
         u"Provider=MSDASQL;DSN=shop;UID=app;PWD=secret"},
        {"matched as ADO matches", u"  data SOURCE =shop; user id= app ;PASSWORD=s",
         u"DSN=shop;UID=app;PWD=s"},
        {"Initial Catalog", u"Driver={PostgreSQL Unicode};Initial Catalog=shop",
         u"Driver={PostgreSQL Unicode};DATABASE=shop"},
        {"a Driver keeps Data Source for itself", u"Driver={X};Data Source=host;User ID=u",
         u"Driver={X};Data Source=host;UID=u"},
        {"ADO's quotes become braces", u"User ID=u;Password=\"a;b}c\"", u"UID=u;PWD={a;b}}c}"},
        {"only where ODBC needs them", u"User ID='u';Connect Timeout=\"5\";Password=\" p\"",
         u"UID=u;Connect Timeout=5;PWD={ p}"},
        {"Extended Properties join the rest",
         u"Provider=MSDASQL;Extended Properties=\"DSN=shop;UID=u\";PWD=p",
         u"Provider=MSDASQL;DSN=shop;UID=u;PWD=p"},
        {"Extended Properties in braces", u"Extended Properties={Driver={SQLite3}};Database=/tmp/a}",
         u"Driver={SQLite3};Database=/tmp/a"},
        {"Extended Properties' Driver keeps Data Source", u"Data Source=h;Extended Properties='Driver={X}'",
         u"Data Source=h;Driver={X}"},
        {"last one wins within a form", u"User ID=a;Data Source=d1;User ID=b;Data Source=d2",
         u"UID=b;DSN=d2"},
        {"and across the Extended Properties", u"UID=a;Extended Properties=\"uid=b;PWD=p\";PWD=q",
         u"uid=b;PWD=q"},
        {"a malformed text is left to the parse", u"User ID='a", u"User ID='a"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::u16string odbc, problem;
        // True is expected for the malformed row too: an unbalanced quote in the outer text is no
        // failure here, and the text passes through unchanged.
        ASSERT_TRUE(OdbcKeywordsFromAdo(k.written, odbc, problem)) << ToUtf8(problem);
        EXPECT_EQ(ToUtf8(odbc), ToUtf8(k.odbc));
    }
}

// Repeating a key within one form lets the last one win, but mixing the two forms is refused even
// when the values agree, as in "User ID=a;uid=a".
TEST(OdbcAdoKeywordsTest, AKeyInBothFormsIsRefusedByName) {
    const struct {
        const char16_t *written;
        // The ADO name comes first whatever the order in the string, and each key is spelt as
        // written, hence "uid" in one row and "UID" in another. Position 10 in the last row counts
        // from 0 inside the Extended Properties value DSN=d;PWD='x, not in the whole string.
        const char *problem;
    } cases[] = {
        {u"User ID=a;uid=a", "The connection string names both User ID and uid."},
        {u"PWD=x;Password=x", "The connection string names both Password and PWD."},
        {u"Initial Catalog=a;Database=b", "The connection string names both Initial Catalog and Database."},
        {u"DSN=a;Data Source=b", "The connection string names both Data Source and DSN."},
        {u"User ID=a;Extended Properties=\"DSN=d;UID=b\"",
         "The connection string names both User ID and UID."},
        {u"Extended Properties=\"DSN=d;PWD='x\"",
         "The value of Extended Properties is not a connection string: Connection string has an unbalanced "
         "quote at position 10."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(ToUtf8(k.written));
        std::u16string odbc, problem;
        // Only an expectation, so a string wrongly accepted still has its problem text compared
        // and the remaining rows still run.
        EXPECT_FALSE(OdbcKeywordsFromAdo(k.written, odbc, problem));
        EXPECT_EQ(ToUtf8(problem), k.problem);
    }
}

}  // namespace
}  // namespace tessorin::platform::odbc
