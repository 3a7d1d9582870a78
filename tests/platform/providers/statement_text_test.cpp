// What can be told of a statement text before any database sees it.
#include "platform/providers/statement_text.h"

#include <gtest/gtest.h>

namespace tessorin::platform {
namespace {

TEST(StatementTextTest, LocalInfileIsFoundAsMysqlReadsTheText) {
    const struct {
        const char16_t *text;
        bool local;
    } cases[] = {
        {u"LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t", true},
        {u"load data low_priority local\n\tinfile 'x' into table t", true},
        {u"LOAD XML LOCAL INFILE 'x.xml' INTO TABLE t", true},
        {u"SELECT 1; LOAD DATA LOCAL INFILE 'x' INTO TABLE t", true},
        {u"/*!40000 LOAD DATA LOCAL INFILE 'x' INTO TABLE t */", true},
        {u"/* c */ LOAD DATA /* c */ LOCAL /* c */ INFILE 'x' INTO TABLE t", true},
        {u"LOAD DATA INFILE '/var/lib/x' INTO TABLE t", false},
        {u"SELECT 'LOAD DATA LOCAL INFILE x'", false},
        {u"SELECT 'it\\'s LOCAL INFILE'", false},
        {u"SELECT \"a\\\" LOCAL INFILE\"", false},
        {u"SELECT `LOCAL INFILE` FROM t", false},
        {u"# LOAD DATA LOCAL INFILE 'x'\nSELECT 1", false},
        {u"-- LOAD DATA LOCAL INFILE 'x'\nSELECT 1", false},
        {u"/* LOAD DATA LOCAL INFILE 'x' */ SELECT 1", false},
        {u"SELECT local, infile FROM t", false},
        {u"", false},
    };
    for (const auto &k : cases)
        EXPECT_EQ(HoldsLocalInfile(k.text), k.local)
            << std::string(k.text, k.text + std::char_traits<char16_t>::length(k.text));
}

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
