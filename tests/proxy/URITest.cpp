#include "proxy/URI.h"

#include <gtest/gtest.h>

using orvalis::proxy::TIPVersion;
using orvalis::proxy::TURI;

namespace {

TEST(URI, BareHostHasRootPath) {
    TURI uri("http://host");
    EXPECT_EQ(uri.Protocol, "http");
    EXPECT_EQ(uri.Host, "host");
    EXPECT_EQ(uri.Port, "");
    EXPECT_EQ(uri.Path, "/");
    EXPECT_EQ(uri.Document, "");
    EXPECT_EQ(uri.GetPathAndParams(), "/");
}

TEST(URI, FullUrlIsSplitIntoEveryPart) {
    TURI uri("http://host:8080/a/b/c.asp?x=1&y=2");
    EXPECT_EQ(uri.Port, "8080");
    EXPECT_EQ(uri.Path, "/a/b/");
    EXPECT_EQ(uri.Document, "c.asp");
    EXPECT_EQ(uri.Params, "x=1&y=2");
    EXPECT_EQ(uri.GetPathAndParams(), "/a/b/c.asp?x=1&y=2");

    TURI dir("http://host/dir/");
    EXPECT_EQ(dir.Path, "/dir/");
    EXPECT_EQ(dir.Document, "");

    TURI doubled("http://host//x");
    EXPECT_EQ(doubled.Path, "//");
    EXPECT_EQ(doubled.Document, "x");
}

TEST(URI, FragmentOnlyInDocument) {
    TURI a("http://host/a.html#top");
    EXPECT_EQ(a.Document, "a.html");
    EXPECT_EQ(a.Fragment, "top");
    EXPECT_EQ(a.GetPathAndParams(), "/a.html");

    TURI b("http://host/a.asp?p=1#top");
    EXPECT_EQ(b.Params, "p=1#top");
    EXPECT_EQ(b.Fragment, "");
}

TEST(URI, EqualsSignStartsParamsWhenThereIsNoQuestionMark) {
    TURI uri("http://host/a=b/c");
    EXPECT_EQ(uri.Params, "b/c");
    EXPECT_EQ(uri.Path, "/");
    EXPECT_EQ(uri.Document, "a");
    EXPECT_EQ(uri.GetPathAndParams(), "/a?b/c");
}

TEST(URI, UserPart) {
    TURI uri("ftp://joe:secret@host/f");
    EXPECT_EQ(uri.UserName, "joe");
    EXPECT_EQ(uri.Password, "secret");
    EXPECT_EQ(uri.Host, "host");

    TURI noName("http://:secret@host/f");
    EXPECT_EQ(noName.UserName, "");
    EXPECT_EQ(noName.Password, "");
    EXPECT_EQ(noName.Host, "host");
}

TEST(URI, BracketedHostIsIPv6) {
    TURI uri("http://[::1]:81/x");
    EXPECT_EQ(uri.Host, "::1");
    EXPECT_EQ(uri.Port, "81");
    EXPECT_EQ(uri.IPVersion, TIPVersion::IPv6);
    EXPECT_EQ(TURI("http://h/").IPVersion, TIPVersion::IPv4);
}

TEST(URI, BackslashesBecomeSlashes) {
    TURI uri("http:\\\\host\\dir\\f.gif");
    EXPECT_EQ(uri.URL, "http://host/dir/f.gif");
    EXPECT_EQ(uri.Host, "host");
    EXPECT_EQ(uri.Path, "/dir/");
    EXPECT_EQ(uri.Document, "f.gif");
}

TEST(URI, PathOnlyHasNoHost) {
    TURI uri("/only/a/path?q");
    EXPECT_EQ(uri.Path, "/only/a/");
    EXPECT_EQ(uri.Document, "path");
    EXPECT_EQ(uri.Params, "q");
    EXPECT_EQ(uri.Host, "");
    EXPECT_EQ(uri.Protocol, "");

    TURI plain("name");
    EXPECT_EQ(plain.Path, "");
    EXPECT_EQ(plain.Document, "name");
}

TEST(URI, SettingAgainClearsEveryField) {
    TURI uri("http://u:p@[::1]:81/a/b.c?q#f");
    uri.SetURL("x");
    EXPECT_EQ(uri.Host, "");
    EXPECT_EQ(uri.Port, "");
    EXPECT_EQ(uri.UserName, "");
    EXPECT_EQ(uri.Params, "");
    EXPECT_EQ(uri.IPVersion, TIPVersion::IPv4);
    EXPECT_EQ(uri.Document, "x");
    EXPECT_EQ(TURI("").GetPathAndParams(), "");
}

} // namespace
