/*
 * Checks the PKCE helpers against a known verifier and challenge pair, and a generated verifier
 * only by its rules, since its text differs from call to call.
 */
#include "platform/spotify/encoding.h"

#include <gtest/gtest.h>

namespace listferry::spotify {
namespace {

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string verifier = make_code_verifier();
    EXPECT_GE(verifier.size(), 43u);
    EXPECT_LE(verifier.size(), 128u);
    EXPECT_EQ(
        verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
        std::string::npos);
    // Two calls must differ: a constant verifier would pass the length and alphabet checks above.
    EXPECT_NE(make_code_verifier(), verifier);
    EXPECT_EQ(base64("my-client-id:my-client-secret"), "bXlzE4gzNE08EUrfMm61LKAgfPDofD8kGRWqHFL=");
}

}  // namespace
}  // namespace listferry::spotify
