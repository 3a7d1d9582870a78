// What can be told of a statement text before any database sees it.
#include "platform/providers/statement_text.h"

#include <gtest/gtest.h>

namespace tessorin::platform {
namespace {

TEST(StatementTextTest, ClientCopiesAreFoundAsPostgresReadsTheText) {
    const struct {
        const char16_t *text;
        bool copies;
    } cases[] = {
        {u"COPY t FROM STDIN", true},
        {u"copy t to stdout", true},
        {u"  \t\n-- a line\n/* a /* nested */ block */ CoPy t FrOm StDiN", true},
        {u"COPY t (a, b) FROM STDIN WITH (FORMAT csv)", true},
        {u"COPY (SELECT a FROM t WHERE b = 'x;y') TO STDOUT", true},
        {u"SELECT 1; COPY t FROM STDIN;", true},
        {u"SELECT $$;$$; copy t to stdout", true},
        {u"COPY public.actor (actor_id, first_name) FROM stdin;\n1\tPENELOPE\n\\.\n", true},
        {u"COPY t FROM '/tmp/file'", false},
        {u"COPY t TO PROGRAM 'cat'", false},
        {u"SELECT 'COPY t FROM STDIN'", false},
        {u"SELECT E'it\\'s; COPY t FROM STDIN'", false},
        {u"SELECT $tag$; COPY t TO STDOUT $tag$", false},
        {u"SELECT \"COPY t FROM STDIN\" FROM x", false},
        {u"-- COPY t FROM STDIN\nSELECT 1", false},
        {u"/* COPY t FROM STDIN */ SELECT 1", false},
        {u"SELECT stdin FROM t", false},
        {u"COPY (SELECT stdin FROM t) TO '/tmp/x'", false},
        {u"COPY t (stdin) FROM '/tmp/x'", false},
        {u"SELECT 1 AS copy; SELECT 2 FROM stdin", false},
        {u"", false},
    };
    for (const auto &k : cases)
        EXPECT_EQ(HoldsClientCopy(k.text), k.copies)
            << std::string(k.text, k.text + std::char_traits<char16_t>::length(k.text));
}

}  // namespace
}  // namespace tessorin::platform
