// The resources of the built launcher, read back from the file as data: the
// application manifest, element by element, the icon group with its images,
// the version information; and from its headers, the libraries loaded at
// start and the slots a delay-load helper would write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/package.h"
#include "support/pe_image.h"

namespace {

// Checks a built launcher executable without running it. Resource tests map the file as data, copy
// out single resources, and parse them with a small XML reader or a version tree reader, so that
// both missing and surplus entries show up. Other version tests ask the system's own calls about
// the same file, and both routes share one table of expected strings. The import tests read the
// headers through the shared image reader, and a set of tiny images built in memory checks the
// slot test itself. Parsers report malformed input through null or false, which the tests assert
// before using the result.
constexpr WORD ENGLISH_US = 1033;

class launcher_module {
public:
    // Mapping as data and image resource lets the resource functions work on the handle while no
    // code of the launcher runs and its imports are not loaded. A failed load leaves the handle
    // null for the tests to assert on.
    launcher_module()
        : module_(LoadLibraryExW(launcher_exe().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~launcher_module()
    {
        if (module_)
            FreeLibrary(module_);
    }
    // The handle, and whatever is found through it, is valid only while this object lives.
    HMODULE get() const { return module_; }

    // The bytes of a resource, or nothing when it is missing.
    std::string resource(LPCWSTR type, int id) const
    {
        // The language is named, so a resource stored under another language is not what this asks
        // for, and the messages in the tests can speak of language 1033.
        HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), ENGLISH_US);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // LockResource points into the mapped file, so the bytes are copied and the string may
        // outlive the module. The length comes from SizeofResource because the data is binary and
        // may hold zero bytes.
        return bytes ? std::string(bytes, SizeofResource(module_, found)) : std::string();
    }

private:
    HMODULE module_;
};

// Just enough XML for a manifest: elements, double- or single-quoted
// attributes, text, comments and the declaration; namespaces resolved.
struct xml_element {
    std::string name;
    // The namespace address the prefix stands for, not the prefix: empty when there is none, "?"
    // when the prefix was never declared.
    std::string ns;
    std::map<std::string, std::string> attributes;  // without the xmlns ones
    // All text directly inside the element, joined across children and comments, then trimmed at
    // both ends. Entity references stay as they are written.
    std::string text;
    std::vector<std::unique_ptr<xml_element>> children;
};

class xml_reader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader.
    explicit xml_reader(const std::string& text) : s_(text) {}

    // Good for one call, since the position is not reset. Errors do not throw; they clear ok_, and
    // the result is then null even if part of a tree was built.
    std::unique_ptr<xml_element> document()
    {
        skip_misc();
        // Starts with the empty prefix bound to the empty namespace, so an unprefixed element
        // under no xmlns gets "" rather than "?".
        auto root = element({{"", ""}});
        skip_misc();
        // Anything left after the root, such as a second root element or stray text, makes the
        // document malformed.
        if (at_ != s_.size())
            ok_ = false;
        return ok_ ? std::move(root) : nullptr;
    }

private:
    using scope = std::map<std::string, std::string>;

    void skip_space()
    {
        while (at_ < s_.size() && isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    // Passes over spaces, a byte order mark, the declaration and comments, in whatever order they
    // come. A DOCTYPE is not among them, so it reaches element(), which rejects it.
    void skip_misc()
    {
        for (;;) {
            skip_space();
            if (s_.compare(at_, 3, "\xEF\xBB\xBF") == 0)
                at_ += 3;
            else if (s_.compare(at_, 2, "<?") == 0)
                at_ = skip_past("?>");
            else if (s_.compare(at_, 4, "<!--") == 0)
                at_ = skip_past("-->");
            else
                return;
        }
    }
    // Returns the position just after the end marker. If the marker is missing it clears ok_ and
    // returns the end of the text, which stops the callers' loops.
    size_t skip_past(const char* end)
    {
        size_t found = s_.find(end, at_);
        if (found == std::string::npos) {
            ok_ = false;
            return s_.size();
        }
        return found + strlen(end);
    }
    // Takes the colon as part of the name, so "asmv3:application" comes back whole and the caller
    // splits it. Returns an empty string when no name character stands here.
    std::string name()
    {
        size_t start = at_;
        while (at_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[at_])) || strchr(":_-.", s_[at_])))
            ++at_;
        return s_.substr(start, at_ - start);
    }
    // Expects at_ on the "<" and leaves it just after the element. The namespace map is passed by
    // value: declarations made here reach the children through the copy handed on, but do not leak
    // back to the parent or to siblings.
    std::unique_ptr<xml_element> element(scope namespaces)
    {
        auto e = std::make_unique<xml_element>();
        if (s_[at_] != '<') {
            ok_ = false;
            return e;
        }
        ++at_;
        std::string qualified = name();
        // Attributes are collected first and sorted out later, because an xmlns declaration may
        // stand after the attributes and may define the prefix of this very element.
        std::map<std::string, std::string> raw;
        for (;;) {
            skip_space();
            if (at_ >= s_.size()) {
                ok_ = false;
                return e;
            }
            if (s_[at_] == '/' || s_[at_] == '>')
                break;
            std::string key = name();
            skip_space();
            // An empty name also ends up here for "<!DOCTYPE", "<![CDATA[" and "<?" inside an
            // element: no name can be read at the "!" or "?", so such constructs are refused
            // instead of misread.
            if (key.empty() || s_[at_] != '=') {
                ok_ = false;
                return e;
            }
            ++at_;
            skip_space();
            char quote = s_[at_];
            // Searching for the same quote that opened the value lets a double-quoted value
            // contain single quotes and the other way round.
            size_t end = s_.find(quote, at_ + 1);
            if ((quote != '"' && quote != '\'') || end == std::string::npos) {
                ok_ = false;
                return e;
            }
            raw[key] = s_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
        }
        // Declarations change the scope and are kept out of the attributes. "xmlns:a" binds "a",
        // as substr(6) drops the "xmlns:" part; plain "xmlns" binds the empty prefix. Other
        // attributes keep their name as written, prefix included.
        for (const auto& [key, value] : raw) {
            if (key == "xmlns")
                namespaces[""] = value;
            else if (key.rfind("xmlns:", 0) == 0)
                namespaces[key.substr(6)] = value;
            else
                e->attributes[key] = value;
        }
        size_t colon = qualified.find(':');
        std::string prefix = colon == std::string::npos ? "" : qualified.substr(0, colon);
        e->name = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
        // An undeclared prefix does not fail the parse; "?" differs from the expected namespaces,
        // so the comparison in the test reports it with its path.
        e->ns = namespaces.count(prefix) ? namespaces[prefix] : "?";
        // A self-closing element has no text and no children, so it is done after the "/>".
        if (s_[at_] == '/') {
            at_ += 2;
            return e;
        }
        ++at_;
        for (;;) {
            size_t next = s_.find('<', at_);
            if (next == std::string::npos) {
                ok_ = false;
                return e;
            }
            // The text up to the next "<" is added before deciding what that "<" starts, so text
            // on both sides of a child is kept.
            e->text += s_.substr(at_, next - at_);
            at_ = next;
            if (s_.compare(at_, 4, "<!--") == 0) {
                at_ = skip_past("-->");
            } else if (s_.compare(at_, 2, "</") == 0) {
                at_ += 2;
                // Compared with the qualified name, so the closing tag must repeat the prefix as
                // well.
                if (name() != qualified)
                    ok_ = false;
                at_ = skip_past(">");
                break;
            } else {
                e->children.push_back(element(namespaces));
                // Stops at once on an error in a child; the position is then unreliable and
                // reading on would make no sense.
                if (!ok_)
                    return e;
            }
        }
        // Trimming makes the indentation between child elements vanish, so a pure container
        // compares equal to the empty text in the table.
        size_t first = e->text.find_first_not_of(" \t\r\n");
        e->text = first == std::string::npos ? "" : e->text.substr(first, e->text.find_last_not_of(" \t\r\n") - first + 1);
        return e;
    }

    const std::string& s_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Each element as "path" -> its namespace, attributes and text.
struct element_facts {
    std::string ns;
    std::map<std::string, std::string> attributes;
    std::string text;
    // Used by EXPECT_EQ: a difference in the namespace, an attribute or the text is enough to
    // fail.
    bool operator==(const element_facts& o) const
    {
        return ns == o.ns && attributes == o.attributes && text == o.text;
    }
};

// Turns the tree into a flat map keyed by paths such as "assembly/trustInfo/security", which can
// be compared with a table in both directions. Names in the path carry no prefix; the namespace is
// part of the facts.
void flatten(const xml_element& e, const std::string& parent, std::map<std::string, element_facts>& out)
{
    std::string path = parent.empty() ? e.name : parent + "/" + e.name;
    // Two siblings of the same name share a path, for instance a second supportedOS. The map would
    // keep only the last one, so the repetition itself is reported as a failure.
    EXPECT_EQ(out.count(path), 0u) << "twice: " << path;
    out[path] = {e.ns, e.attributes, e.text};
    for (const auto& child : e.children)
        flatten(*child, path, out);
}

// GoogleTest finds this by argument lookup in the type's namespace and prints readable facts when
// a comparison fails.
void PrintTo(const element_facts& f, std::ostream* out)
{
    *out << "{" << f.ns << "; ";
    for (const auto& [k, v] : f.attributes)
        *out << k << "=\"" << v << "\" ";
    *out << "text \"" << f.text << "\"}";
}

const char V1[] = "urn:schemas-microsoft-com:asm.v1";
const char V3[] = "urn:schemas-microsoft-com:asm.v3";
const char COMPAT[] = "urn:schemas-microsoft-com:compatibility.v1";
const char WS2005[] = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const char WS2016[] = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";

TEST(LauncherResources, ManifestHasExactlyTheSettingsOfTheTable)
{
    launcher_module module;
    // Needed before resource(): with a null module FindResourceExW would search the running test
    // program instead of the launcher.
    ASSERT_NE(module.get(), nullptr);
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows uses for the manifest of an executable
    // when it creates the process.
    std::string manifest = module.resource(MAKEINTRESOURCEW(24), 1);
    ASSERT_FALSE(manifest.empty()) << "manifest resource 1, language 1033";
    xml_reader reader(manifest);
    std::unique_ptr<xml_element> root = reader.document();
    ASSERT_NE(root, nullptr) << "well-formed";
    std::map<std::string, element_facts> found;
    flatten(*root, "", found);

    const std::map<std::string, element_facts> expected = {
        {"assembly", {V1, {{"manifestVersion", "1.0"}}, ""}},
        {"assembly/assemblyIdentity",
         {V1,
          {{"type", "win32"}, {"name", "KestruneZorizu.Launcher"}, {"version", KZ_VERSION ".0"},
           {"processorArchitecture", "amd64"}},
          ""}},
        {"assembly/description", {V1, {}, "Kestrune Zorizu launcher"}},
        {"assembly/dependency", {V1, {}, ""}},
        {"assembly/dependency/dependentAssembly", {V1, {}, ""}},
        {"assembly/dependency/dependentAssembly/assemblyIdentity",
         {V1,
          {{"type", "win32"}, {"name", "Microsoft.Windows.Common-Controls"}, {"version", "6.0.0.0"},
           {"processorArchitecture", "*"}, {"publicKeyToken", "6595b64144ccf1df"}, {"language", "*"}},
          ""}},
        {"assembly/trustInfo", {V3, {}, ""}},
        {"assembly/trustInfo/security", {V3, {}, ""}},
        {"assembly/trustInfo/security/requestedPrivileges", {V3, {}, ""}},
        {"assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel",
         {V3, {{"level", "asInvoker"}, {"uiAccess", "false"}}, ""}},
        {"assembly/compatibility", {COMPAT, {}, ""}},
        {"assembly/compatibility/application", {COMPAT, {}, ""}},
        {"assembly/compatibility/application/supportedOS",
         {COMPAT, {{"Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}, ""}},
        {"assembly/application", {V3, {}, ""}},
        {"assembly/application/windowsSettings", {V3, {}, ""}},
        {"assembly/application/windowsSettings/dpiAware", {WS2005, {}, "true/pm"}},
        {"assembly/application/windowsSettings/dpiAwareness", {WS2016, {}, "PerMonitorV2"}},
        {"assembly/application/windowsSettings/longPathAware", {WS2016, {}, "true"}},
    };
    // This direction finds missing and differing elements. The count is asserted first because
    // found[path] would otherwise insert an empty entry.
    for (const auto& [path, facts] : expected) {
        ASSERT_EQ(found.count(path), 1u) << "missing: " << path;
        EXPECT_EQ(found[path], facts) << path;
    }
    // The other direction finds elements the table does not know.
    for (const auto& [path, facts] : found)
        EXPECT_EQ(expected.count(path), 1u) << "not in the table: " << path;
}

// PNG stores its integers with the highest byte first: 00 00 01 00 is 256. The casts to unsigned
// char keep bytes from 0x80 up from being sign-extended into the higher ones. The caller makes
// sure that four bytes exist at the position.
uint32_t big_endian(const std::string& bytes, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) | (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

#pragma pack(push, 2)
// Packed to two bytes to match the resource. With normal alignment the entry would be padded from
// 14 to 16 bytes, and the second and later entries would be read from the wrong place.
struct group_header {
    WORD reserved, type, count;
};
struct group_entry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    // The id of the RT_ICON resource holding the image; in an .ico file an offset stands here
    // instead.
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(group_entry) == 14, "the icon group's directory entry");

TEST(LauncherResources, IconGroupHoldsSevenPngImagesInOrder)
{
    launcher_module module;
    ASSERT_NE(module.get(), nullptr);
    std::string group = module.resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
    ASSERT_GE(group.size(), sizeof(group_header));
    group_header header;
    memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 7);
    // Header and entries must fill the resource exactly: 6 + 7 * 14 = 104 bytes. This also makes
    // the copies in the loop stay within the string.
    ASSERT_EQ(group.size(), sizeof header + 7 * sizeof(group_entry));

    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(testing::Message() << sizes[i] << " px");
        group_entry entry;
        // Copied out rather than cast, as the string's bytes promise no alignment for the struct.
        memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        // Width and height are single bytes, so 256 does not fit.
        int side = sizes[i] == 256 ? 0 : sizes[i];  // 256 is written as 0
        EXPECT_EQ(entry.width, side);
        EXPECT_EQ(entry.height, side);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bit_count, 32);
        EXPECT_EQ(entry.id, i + 1) << "icon resources 1 to 7 in order";

        std::string image = module.resource(MAKEINTRESOURCEW(3), entry.id);  // RT_ICON
        ASSERT_EQ(image.size(), entry.bytes);
        // The smallest size that holds the signature and the whole first chunk: 8 + 4 length + 4
        // type + 13 data + 4 checksum = 33. The reads up to offset 25 below rely on it.
        ASSERT_GE(image.size(), 33u);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(image.substr(12, 4), "IHDR");
        // Width and height follow the chunk type at offsets 16 and 20. They show that the picture
        // itself has the size which the directory entry claims.
        EXPECT_EQ(big_endian(image, 16), static_cast<uint32_t>(sizes[i]));
        EXPECT_EQ(big_endian(image, 20), static_cast<uint32_t>(sizes[i]));
        EXPECT_EQ(image[24], 8) << "8 bits per channel";
        EXPECT_EQ(image[25], 6) << "RGBA";
    }
    EXPECT_TRUE(module.resource(MAKEINTRESOURCEW(3), 8).empty()) << "no eighth image";
}

// Complements the byte checks: here the system chooses an image from group 1 and has to decode it.
TEST(LauncherResources, IconLoadsAtEverySize)
{
    launcher_module module;
    ASSERT_NE(module.get(), nullptr);
    for (int size : {16, 32, 48, 256}) {
        // Loaded without LR_SHARED, so the icon belongs to the test, which destroys it.
        HICON icon = static_cast<HICON>(LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(icon);
    }
}

// --- version information ------------------------------------------------------

// One node of the version resource's tree: key, value, children.
struct version_node {
    std::wstring key;
    WORD type = 0;  // 1: text
    std::string value;
    std::vector<version_node> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t align4(size_t at) { return (at + 3) & ~size_t(3); }

// Reads the node at `at`, bounded by its wLength and by the data; false when
// it is malformed.
bool read_version_node(const std::string& data, size_t at, version_node& node)
{
    // A node starts with three 16-bit numbers, its length, value length and type, so six bytes
    // must be there before they are read.
    if (at + 6 > data.size())
        return false;
    WORD length, value_length;
    memcpy(&length, data.data() + at, 2);
    memcpy(&value_length, data.data() + at + 2, 2);
    memcpy(&node.type, data.data() + at + 4, 2);
    size_t end = at + length;
    // A length below six could not even cover the header. Refusing it also guarantees that the
    // loop over the children moves forward and ends.
    if (length < 6 || end > data.size())
        return false;
    size_t p = at + 6;
    for (;;) {
        // The key has no stored length and runs to its zero, so the node's end is checked before
        // each character.
        if (p + 2 > end)
            return false;
        wchar_t c;
        memcpy(&c, data.data() + p, 2);
        p += 2;
        if (!c)
            break;
        node.key += c;
    }
    // Padding is counted from the start of the resource, not of the node; both agree as long as
    // nodes start on multiples of four. For the root: 6 bytes of header plus 32 for
    // "VS_VERSION_INFO" and its zero make 38, so the value starts at 40.
    p = align4(p);
    // A text value length of 16 therefore covers 32 bytes, while 52 for the root's binary value
    // means 52 bytes.
    size_t value_bytes = node.type == 1 ? value_length * 2u : value_length;  // text: counted in UTF-16 units
    if (p + value_bytes > end)
        return false;
    node.value = data.substr(p, value_bytes);
    p = align4(p + value_bytes);
    // What remains up to the node's end is children, read by the same function. One malformed
    // child makes the whole tree malformed.
    while (p < end) {
        version_node child;
        if (!read_version_node(data, p, child))
            return false;
        // The length is read again because version_node does not keep it. It excludes the padding
        // after the child, which align4 adds.
        WORD child_length;
        memcpy(&child_length, data.data() + p, 2);
        p = align4(p + child_length);
        node.children.push_back(std::move(child));
    }
    return true;
}

// A text value up to its terminator.
std::wstring version_text(const std::string& value)
{
    // wchar_t has two bytes on Windows, so half as many characters as bytes. Without a terminator
    // find gives npos and the whole text is returned.
    std::wstring text(value.size() / 2, L'\0');
    memcpy(text.data(), value.data(), text.size() * 2);
    return text.substr(0, text.find(L'\0'));
}

// Widens byte by byte, which is right for ASCII only.
std::wstring widen(const char* ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

// KZ_VERSION is the CMake project's "major.minor.patch"; the fourth number is 0.
struct four_numbers {
    // Laid out as in VS_FIXEDFILEINFO: high holds the first two numbers, low the last two, 16 bits
    // each.
    DWORD high, low;
};
four_numbers project_version()
{
    unsigned major = 0, minor = 0, patch = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "1.2.3" converts three items, "1.2.3-rc" four and "1.2"
    // two, so only the plain form passes.
    EXPECT_EQ(sscanf(KZ_VERSION, "%u.%u.%u%c", &major, &minor, &patch, &rest), 3) << KZ_VERSION;
    // Version 1.2.3 gives 0x00010002 and 0x00030000. Each number has to fit in 16 bits.
    return {(major << 16) | minor, patch << 16};
}

const std::map<std::wstring, std::wstring>& expected_strings()
{
    static const std::map<std::wstring, std::wstring> strings = {
        {L"FileDescription", L"Kestrune Zorizu"},       {L"ProductName", L"Kestrune Zorizu"},
        {L"OriginalFilename", L"Kestrune Zorizu.exe"}, {L"InternalName", L"Kestrune Zorizu.exe"},
        {L"FileVersion", widen(KZ_VERSION)},            {L"ProductVersion", widen(KZ_VERSION)},
    };
    return strings;
}

// What the system's version calls read from the file.
class file_version {
public:
    // Either call failing leaves data_ empty, which found() reports; tests assert it before they
    // query.
    file_version()
    {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(launcher_exe().c_str(), &ignored);
        if (!size)
            return;
        data_.resize(size);
        if (!GetFileVersionInfoW(launcher_exe().c_str(), 0, size, data_.data()))
            data_.clear();
    }
    bool found() const { return !data_.empty(); }
    // The value at path and its length as VerQueryValueW gives them; null when missing.
    const void* query(const std::wstring& path, UINT& length) const
    {
        void* value = nullptr;
        length = 0;
        if (!VerQueryValueW(data_.data(), path.c_str(), &value, &length))
            return nullptr;
        return value;
    }

private:
    std::vector<BYTE> data_;
};

TEST(LauncherVersion, FixedPartHoldsTheProjectVersion)
{
    file_version info;
    ASSERT_TRUE(info.found()) << "no version information in " << launcher_exe();
    UINT length = 0;
    // The path "\" names the root block, whose value is the fixed part.
    auto fixed = static_cast<const VS_FIXEDFILEINFO*>(info.query(L"\\", length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    four_numbers version = project_version();
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionMS, version.high);
    EXPECT_EQ(fixed->dwFileVersionLS, version.low);
    EXPECT_EQ(fixed->dwProductVersionMS, version.high);
    EXPECT_EQ(fixed->dwProductVersionLS, version.low);
    EXPECT_EQ(fixed->dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
    EXPECT_EQ(fixed->dwFileFlags, 0u) << "no debug, pre-release or patched flag";
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u) << "no date: the same sources give the same file";
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST(LauncherVersion, OneTranslationUsEnglishUnicode)
{
    file_version info;
    ASSERT_TRUE(info.found());
    UINT length = 0;
    auto pairs = static_cast<const WORD*>(info.query(L"\\VarFileInfo\\Translation", length));
    ASSERT_NE(pairs, nullptr);
    ASSERT_EQ(length, 4u) << "exactly one language and code page";
    // 0x0409 is 1033, US English, and 1200 is 0x04B0, UTF-16. Written together in hexadecimal they
    // form "040904B0", the name of the string table that the next tests look up.
    EXPECT_EQ(pairs[0], 0x0409);
    EXPECT_EQ(pairs[1], 1200);
}

TEST(LauncherVersion, EachTextAsTheSystemReadsIt)
{
    file_version info;
    ASSERT_TRUE(info.found());
    for (const auto& [name, text] : expected_strings()) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        UINT length = 0;
        auto value = static_cast<const wchar_t*>(info.query(L"\\StringFileInfo\\040904B0\\" + name, length));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::wstring(value), text);
    }
    UINT length = 0;
    // 04E4 is code page 1252. The lookup must fail, so no second table for that code page may
    // exist.
    EXPECT_EQ(info.query(L"\\StringFileInfo\\040904E4\\ProductName", length), nullptr) << "no other block";
}

// A query by name cannot reveal entries nobody asks for. Walking the raw tree can, so this test
// catches additional blocks, tables and strings.
TEST(LauncherVersion, ResourceHoldsExactlyTheseBlocksAndTexts)
{
    launcher_module module;
    ASSERT_NE(module.get(), nullptr);
    std::string data = module.resource(MAKEINTRESOURCEW(16), 1);  // RT_VERSION, US English
    ASSERT_FALSE(data.empty()) << "version resource 1, language 1033";
    version_node root;
    ASSERT_TRUE(read_version_node(data, 0, root)) << "well-formed";
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    EXPECT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));

    // The pointers refer to nodes inside root, which stays unchanged for the rest of the test.
    std::map<std::wstring, const version_node*> blocks;
    for (const version_node& child : root.children)
        EXPECT_TRUE(blocks.emplace(child.key, &child).second) << "twice: " << std::string(child.key.begin(), child.key.end());
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks.count(L"StringFileInfo"), 1u);
    ASSERT_EQ(blocks.count(L"VarFileInfo"), 1u);

    const version_node& strings = *blocks[L"StringFileInfo"];
    ASSERT_EQ(strings.children.size(), 1u) << "one string table";
    EXPECT_EQ(strings.children[0].key, L"040904B0");
    std::map<std::wstring, std::wstring> found;
    for (const version_node& text : strings.children[0].children) {
        EXPECT_EQ(text.type, 1) << "text";
        found[text.key] = version_text(text.value);
    }
    // Comparing whole maps fails on a missing, an additional and a differing string alike.
    EXPECT_EQ(found, expected_strings());

    const version_node& variables = *blocks[L"VarFileInfo"];
    ASSERT_EQ(variables.children.size(), 1u);
    EXPECT_EQ(variables.children[0].key, L"Translation");
    // The same pair as raw bytes, low byte first: 0x0409 and then 0x04B0.
    EXPECT_EQ(variables.children[0].value, std::string("\x09\x04\xB0\x04", 4));
}

// --- libraries loaded at start, and on first use --------------------------------

// The launcher's imports at start: what a game launch cannot do without.
// Everything else is loaded by the launcher's own code on first use.
TEST(LauncherImports, OnlyTheLaunchPathsLibrariesLoadAtStart)
{
    pe_image image = read_pe_image(read_file(launcher_exe()));
    ASSERT_TRUE(image.valid) << "not a 64-bit executable: " << testing::PrintToString(launcher_exe());
    std::vector<std::string> imports = image.imports;
    // The order of the import table does not matter here, so it is sorted away; a library too many
    // or too few still fails.
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"gdi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}));
}

// None at all: the launcher loads the rest itself on first use, from the
// system folder. A delay import that came back would bring with it slots the
// helper writes at run time, which binutils 2.44 leaves read-only (below).
TEST(LauncherImports, NoDelayImports)
{
    pe_image image = read_pe_image(read_file(launcher_exe()));
    ASSERT_TRUE(image.valid);
    // Collected as text, so that a failure names the libraries and how many functions each one
    // delays.
    std::vector<std::string> delayed;
    for (const pe_delay_import& library : image.delay_imports)
        delayed.push_back(library.library + ", " + std::to_string(library.slot_count) + " functions");
    EXPECT_EQ(delayed, std::vector<std::string>{});
    for (const std::string& slot : read_only_delay_slots(image))
        ADD_FAILURE() << slot;
}

// The slot check on small images made here: it finds what binutils 2.44 makes
// of dlltool's delay libraries (the slots in a read-only .idata).
class image_writer {
public:
    // Headers take the page before these. File offsets equal the addresses in memory, so put() can
    // take either without conversion.
    static constexpr uint32_t RDATA = 0x1000, IDATA = 0x2000, DATA = 0x3000;  // one page each

    image_writer()
    {
        IMAGE_DOS_HEADER dos = {};
        dos.e_magic = IMAGE_DOS_SIGNATURE;
        dos.e_lfanew = 0x40;
        put(0, dos);
        IMAGE_NT_HEADERS64 nt = {};
        nt.Signature = IMAGE_NT_SIGNATURE;
        nt.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
        nt.FileHeader.NumberOfSections = 3;
        nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
        nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        // Room for two descriptors: the one delay_import() writes and the all-zero one that ends
        // the list.
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT] = {RDATA, 2 * sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)};
        put(0x40, nt);
        const struct {
            const char* name;
            uint32_t address;
            DWORD flags;
        } sections[] = {
            {".rdata", RDATA, IMAGE_SCN_MEM_READ},
            {".idata", IDATA, IMAGE_SCN_MEM_READ},
            {".data", DATA, IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE},
        };
        // The section headers follow the NT headers directly, where a reader expects them given
        // the optional header size set above.
        size_t at = 0x40 + sizeof nt;
        for (const auto& s : sections) {
            IMAGE_SECTION_HEADER header = {};
            memcpy(header.Name, s.name, strlen(s.name));
            header.VirtualAddress = s.address;
            header.Misc.VirtualSize = header.SizeOfRawData = 0x1000;
            header.PointerToRawData = s.address;  // the file laid out as in memory
            header.Characteristics = s.flags;
            put(at, header);
            at += sizeof header;
        }
    }

    // One descriptor for comctl32.dll with two functions, named in the
    // delay-import directory or, as GNU ld leaves it, not.
    void delay_import(uint32_t module_handle, uint32_t slots, bool in_directory)
    {
        // Only the directory entry is cleared. The descriptor is still written to .rdata, so the
        // reader must find it there without being pointed to it.
        if (!in_directory)
            memset(&bytes_[0x40 + offsetof(IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
                           IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY)],
                   0, sizeof(IMAGE_DATA_DIRECTORY));
        IMAGE_DELAYLOAD_DESCRIPTOR entry = {};
        // Marks the descriptor's fields as addresses relative to the image base, which is how they
        // are filled in below.
        entry.Attributes.AllAttributes = 1;
        entry.DllNameRVA = RDATA + 0x100;
        entry.ModuleHandleRVA = module_handle;
        entry.ImportAddressTableRVA = slots;
        entry.ImportNameTableRVA = RDATA + 0x200;
        put(RDATA, entry);
        // 12 characters and the terminator. The upper case is deliberate input: the test expects
        // the name back as "comctl32.dll".
        memcpy(&bytes_[RDATA + 0x100], "COMCTL32.dll", 13);
        // Two entries before the closing zero give the slot count of two. They lead to bytes left
        // zero, so the functions have no names.
        const ULONGLONG names[] = {RDATA + 0x300, RDATA + 0x320, 0};
        put(RDATA + 0x200, names);
    }
    const std::string& bytes() const { return bytes_; }

private:
    template <typename T>
    void put(size_t at, const T& value)
    {
        // No bounds check: the value has to end within the 0x4000 bytes of the image.
        memcpy(&bytes_[at], &value, sizeof value);
    }
    std::string bytes_ = std::string(0x4000, '\0');
};

struct slot_case {
    const char* name;
    uint32_t module_handle, slots;
    // The messages expected from read_only_delay_slots(), in order; empty when the slots are
    // writable.
    std::vector<std::string> found;
    bool in_directory = true;
};
// Slots are 8 bytes wide, so two take 16. At DATA + 0xFF8 they would cover 0x3FF8 to 0x4008, while
// .data ends at 0x4000. With the handle at RDATA + 0x800 the address is 0x1800, inside read-only
// .rdata, and 0x9000 lies beyond the last section.
const slot_case slot_cases[] = {
    {"writable", image_writer::DATA, image_writer::DATA + 0x10, {}},
    {"read_only_idata", image_writer::IDATA, image_writer::IDATA + 0x10,
     {"comctl32.dll: module handle slot at 0x2000 in .idata, read-only",
      "comctl32.dll: 2 address slots at 0x2010 in .idata, read-only"}},
    {"read_only_idata_found_without_the_directory", image_writer::DATA, image_writer::IDATA + 0x10,
     {"comctl32.dll: 2 address slots at 0x2010 in .idata, read-only"}, false},
    {"writable_found_without_the_directory", image_writer::DATA, image_writer::DATA + 0x10, {}, false},
    {"handle_read_only", image_writer::RDATA + 0x800, image_writer::DATA,
     {"comctl32.dll: module handle slot at 0x1800 in .rdata, read-only"}},
    {"slots_past_the_end", image_writer::DATA, image_writer::DATA + 0xFF8,
     {"comctl32.dll: 2 address slots at 0x3FF8 run past .data"}},
    {"slots_in_no_section", image_writer::DATA, 0x9000, {"comctl32.dll: 2 address slots at 0x9000 in no section"}},
};

class DelayImportSlots : public testing::TestWithParam<slot_case> {};

TEST_P(DelayImportSlots, ReadOnlyOnesAreFound)
{
    image_writer writer;
    writer.delay_import(GetParam().module_handle, GetParam().slots, GetParam().in_directory);
    pe_image image = read_pe_image(writer.bytes());
    ASSERT_TRUE(image.valid);
    // Asserted before the entry is used, and in the cases without a directory it also proves that
    // the descriptor was found.
    ASSERT_EQ(image.delay_imports.size(), 1u);
    EXPECT_EQ(image.delay_imports[0].library, "comctl32.dll");
    EXPECT_EQ(image.delay_imports[0].slot_count, 2u);
    EXPECT_EQ(read_only_delay_slots(image), GetParam().found);
}

// The case names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DelayImportSlots, testing::ValuesIn(slot_cases),
                         [](const testing::TestParamInfo<slot_case>& info) { return std::string(info.param.name); });

}  // namespace
