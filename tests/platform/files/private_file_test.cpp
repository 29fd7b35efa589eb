/*
 * Runs the private-file functions against real files in a temporary folder, with every expected
 * result checked through the plain helpers read_file, stat_of and names_in. The first three tests
 * cover whole-file writes: content, mode bits, inode and leftovers in the folder. The PlantedFile
 * tests cover reads, appends and prepares, largely at names where a link, FIFO, folder or foreign
 * file already stands, and expect UnsafeFileError there. After a refusal they look at the planted
 * file again, since throwing is not enough if it was changed first.
 */
#include "platform/files/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"

namespace listferry::files {
namespace {

using listferry::testing::TempDir;
namespace fs = std::filesystem;

// Another uid for files "owned by someone else"; only root can give files away.
constexpr uid_t OTHER_UID = 4242;

// Follows links, unlike stat_of, and gives an empty string for a file that cannot be opened. An
// expected "" therefore does not prove that the file exists; the tests that expect it call stat_of
// on the same path next.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Uses lstat, so a link is reported as the link itself; the S_ISREG check on a replaced link
// depends on that. A failed call records a test failure and returns the zeroed struct, so the
// caller carries on.
struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The names in `dir`, so a test can tell that no temporary stayed behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask for the guard's lifetime.
struct UmaskGuard {
    // umask can only be read by setting it: the call installs the new mask and returns the old
    // one, which the destructor puts back even when a test leaves early.
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous); }
    const mode_t previous;
};

TEST(PrivateFile, NewAndReplacedFilesAreOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    const auto path = dir.path() / "tokens.yml";
    // Mask 0 takes no bits away, so a file created too open would show. Mask 0277 takes the
    // owner's write bit: 0600 & ~0277 is 0400, so the 0600 expected below cannot come from the
    // create call's mode alone.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        UmaskGuard umask(mask);
        // Makes the first write of each round create the file rather than replace the last
        // round's. Removing a missing file, as in the first round, is no error.
        std::filesystem::remove(path);
        write_private_file(path, "first\n");
        EXPECT_EQ(read_file(path), "first\n");
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);

        std::filesystem::permissions(path, std::filesystem::perms(0644));  // left by an older version
        // The old file still exists while its replacement is made, so the two cannot share an
        // inode number. A rewrite in place would keep the number.
        const ino_t before = stat_of(path).st_ino;
        write_private_file(path, "");
        EXPECT_EQ(read_file(path), "");
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
        EXPECT_NE(stat_of(path).st_ino, before);  // a new file renamed over it, not the old one rewritten
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tokens.yml"});
    }
}

TEST(PrivateFile, AFailedWriteThrowsNamingTheFileAndLeavesNoTemporary) {
    TempDir dir;
    // A directory stands where the file should go: the temporary is written, the rename fails.
    std::filesystem::create_directory(dir.path() / "taken");
    try {
        write_private_file(dir.path() / "taken", "text");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, so this is a prefix test. What follows
        // the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("cannot replace " + (dir.path() / "taken").string() + ": ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

    // A missing folder: not even the temporary can be made.
    EXPECT_THROW(write_private_file(dir.path() / "missing" / "file", "text"), std::runtime_error);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(PrivateFile, TemporaryNamesAreRandomAndAPlantedLinkIsReplacedNotFollowed) {
    TempDir dir;
    std::ofstream(dir.path() / "victim") << "theirs";
    // Links planted at every name a pid-and-counter scheme would pick next.
    const fs::path target = dir.path() / ".session.yml";
    // The temporaries of the rounds below must get past 64 names that are already taken, each of
    // which leads to the victim.
    for (int n = 0; n < 64; ++n)
        fs::create_symlink(dir.path() / "victim",
                           target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_symlink(dir.path() / "victim", target);

    // The first round replaces the planted link, the later two replace the regular file which that
    // round left.
    for (int round = 0; round < 3; ++round) {
        write_private_file(target, "tokens " + std::to_string(round));
        EXPECT_EQ(read_file(dir.path() / "victim"), "theirs");
        const struct stat info = stat_of(target);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(target), "tokens " + std::to_string(round));
    }
    EXPECT_EQ(names_in(dir.path()).size(), 66u);  // the planted links, the target, the victim
}

// A working folder with something planted at a file's name.
class PlantedFile : public ::testing::Test {
protected:
    fs::path at(const char* name) const { return dir_.path() / name; }
    // A regular file outside the program's names, which a link may point at.
    fs::path victim(const std::string& text = "theirs") const {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // the path is returned. Each call truncates and rewrites the same file.
        std::ofstream(dir_.path() / "victim", std::ios::binary) << text;
        fs::permissions(dir_.path() / "victim", fs::perms(0644), fs::perm_options::replace);
        return dir_.path() / "victim";
    }
    // ASSERT macros need a void function, and a failure returns from this helper only, not from
    // the test that called it.
    void fifo(const char* name) const { ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0); }

    TempDir dir_;
};

TEST_F(PlantedFile, ReadsRefuseLinksFifosDevicesAndFoldersWithoutBlocking) {
    fs::create_symlink(victim(), at("link"));
    fs::create_symlink("/dev/zero", at("zero"));
    fs::create_symlink(at("nowhere"), at("dangling"));
    fifo("fifo");  // no writer: an open that waits would hang here
    fs::create_directory(at("folder"));
    for (const char* name : {"link", "zero", "dangling", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        // The victim's 6 bytes are well under the bound of 100, so for the link the refusal cannot
        // come from the length.
        EXPECT_THROW(read_private_file(at(name), {.max_bytes = 100}), UnsafeFileError);
    }
    // Here the device is named directly, so there is no link to refuse and its type alone must
    // decide.
    EXPECT_THROW(read_private_file("/dev/zero", {.max_bytes = 100}), UnsafeFileError);
    // A missing file is an empty optional, not an error, whereas the dangling link above is
    // refused.
    EXPECT_EQ(read_private_file(at("missing"), {.max_bytes = 100}), std::nullopt);
    EXPECT_EQ(read_private_file(victim(), {.max_bytes = 100}), "theirs");
}

TEST_F(PlantedFile, ReadsStopAtTheBound) {
    // The bound is inclusive: 5 bytes pass with a bound of 5, an empty file passes with 0, and 6
    // bytes against 5 are refused instead of cut short.
    EXPECT_EQ(read_private_file(victim("12345"), {.max_bytes = 5}), "12345");
    EXPECT_EQ(read_private_file(victim(""), {.max_bytes = 0}), "");
    try {
        read_private_file(victim("123456"), {.max_bytes = 5});
        ADD_FAILURE() << "not refused";
    } catch (const UnsafeFileError& e) {
        EXPECT_EQ(e.reason, UnsafeFileError::Reason::too_long);
        EXPECT_NE(std::string(e.what()).find("victim"), std::string::npos) << e.what();
    }
}

TEST_F(PlantedFile, AnotherUsersFileIsRefusedWhereOwnershipCounts) {
    const fs::path theirs = victim();
    if (::chown(theirs.c_str(), OTHER_UID, OTHER_UID) != 0) GTEST_SKIP() << "cannot give a file away";
    // Ownership is checked only on request for reads, while append and prepare below refuse the
    // same file without being asked.
    EXPECT_EQ(read_private_file(theirs, {.max_bytes = 100}), "theirs");
    try {
        read_private_file(theirs, {.max_bytes = 100, .owned_by_user = true});
        ADD_FAILURE() << "not refused";
    } catch (const UnsafeFileError& e) {
        EXPECT_EQ(e.reason, UnsafeFileError::Reason::other_owner);
    }
    EXPECT_THROW(append_private_file(theirs, "mine\n"), UnsafeFileError);
    EXPECT_THROW(prepare_private_file(theirs), UnsafeFileError);
    EXPECT_EQ(read_file(theirs), "theirs");
}

TEST_F(PlantedFile, AppendsAndPreparesRefuseWhatIsNotTheUsersRegularFile) {
    fs::create_symlink(victim(), at("link"));
    fs::create_symlink(at("nowhere"), at("dangling"));  // O_CREAT through it would make "nowhere"
    fifo("fifo");
    fs::create_directory(at("folder"));
    for (const char* name : {"link", "dangling", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(append_private_file(at(name), "mine\n"), UnsafeFileError);
        EXPECT_THROW(prepare_private_file(at(name)), UnsafeFileError);
    }
    EXPECT_FALSE(fs::exists(at("nowhere")));
    EXPECT_EQ(read_file(at("victim")), "theirs");

    // A FIFO with a reader opens at once; it is still refused.
    const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // With a reader present, even a non-blocking open for writing succeeds, so the refusal has to
    // come from the file's type and not from a failed open.
    EXPECT_THROW(append_private_file(at("fifo"), "mine\n"), UnsafeFileError);
    ::close(reader);
}

TEST_F(PlantedFile, AHardLinkIsRefusedWhereOwnershipCounts) {
    // Both names lead to one regular file of this user, so neither type nor owner tells it apart;
    // its link count of 2 does.
    fs::create_hard_link(victim(), at("second name"));
    EXPECT_EQ(read_private_file(at("second name"), {.max_bytes = 100}), "theirs");
    EXPECT_THROW(read_private_file(at("second name"), {.max_bytes = 100, .owned_by_user = true}),
                 UnsafeFileError);
    EXPECT_THROW(append_private_file(at("second name"), "mine\n"), UnsafeFileError);
    EXPECT_THROW(prepare_private_file(at("second name")), UnsafeFileError);
    EXPECT_EQ(read_file(at("victim")), "theirs");
    // Prepare makes an existing file private, so an unchanged 0644 shows that the refusal came
    // before any change of mode.
    EXPECT_EQ(stat_of(at("victim")).st_mode & 07777, 0644u);
}

TEST_F(PlantedFile, AppendsAndPreparesMakeOrKeepAPrivateFile) {
    // With no mask to help, the 0600 below must come from the functions themselves.
    const UmaskGuard umask(0);
    append_private_file(at("report"), "one\n");
    append_private_file(at("report"), "two\n");
    EXPECT_EQ(read_file(at("report")), "one\ntwo\n");
    EXPECT_EQ(stat_of(at("report")).st_mode & 07777, 0600u);

    prepare_private_file(at("store"));
    EXPECT_EQ(read_file(at("store")), "");
    EXPECT_EQ(stat_of(at("store")).st_mode & 07777, 0600u);

    // Files an older version left readable by others keep their text and become private.
    for (const char* name : {"report", "store"}) fs::permissions(at(name), fs::perms(0644));
    append_private_file(at("report"), "three\n");
    prepare_private_file(at("store"));
    EXPECT_EQ(read_file(at("report")), "one\ntwo\nthree\n");
    for (const char* name : {"report", "store"}) EXPECT_EQ(stat_of(at(name)).st_mode & 07777, 0600u) << name;
}

}  // namespace
}  // namespace listferry::files
