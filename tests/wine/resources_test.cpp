// The resources of the built launcher, read back from the file as data: the
// application manifest, element by element, and the icon group with its images.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/package.h"

namespace {

constexpr WORD ENGLISH_US = 1033;

class launcher_module {
public:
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
    HMODULE get() const { return module_; }

    // The bytes of a resource, or nothing when it is missing.
    std::string resource(LPCWSTR type, int id) const
    {
        HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), ENGLISH_US);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        return bytes ? std::string(bytes, SizeofResource(module_, found)) : std::string();
    }

private:
    HMODULE module_;
};

// Just enough XML for a manifest: elements, double- or single-quoted
// attributes, text, comments and the declaration; namespaces resolved.
struct xml_element {
    std::string name;
    std::string ns;
    std::map<std::string, std::string> attributes;  // without the xmlns ones
    std::string text;
    std::vector<std::unique_ptr<xml_element>> children;
};

class xml_reader {
public:
    explicit xml_reader(const std::string& text) : s_(text) {}

    std::unique_ptr<xml_element> document()
    {
        skip_misc();
        auto root = element({{"", ""}});
        skip_misc();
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
    size_t skip_past(const char* end)
    {
        size_t found = s_.find(end, at_);
        if (found == std::string::npos) {
            ok_ = false;
            return s_.size();
        }
        return found + strlen(end);
    }
    std::string name()
    {
        size_t start = at_;
        while (at_ < s_.size() && (isalnum(static_cast<unsigned char>(s_[at_])) || strchr(":_-.", s_[at_])))
            ++at_;
        return s_.substr(start, at_ - start);
    }
    std::unique_ptr<xml_element> element(scope namespaces)
    {
        auto e = std::make_unique<xml_element>();
        if (s_[at_] != '<') {
            ok_ = false;
            return e;
        }
        ++at_;
        std::string qualified = name();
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
            if (key.empty() || s_[at_] != '=') {
                ok_ = false;
                return e;
            }
            ++at_;
            skip_space();
            char quote = s_[at_];
            size_t end = s_.find(quote, at_ + 1);
            if ((quote != '"' && quote != '\'') || end == std::string::npos) {
                ok_ = false;
                return e;
            }
            raw[key] = s_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
        }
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
        e->ns = namespaces.count(prefix) ? namespaces[prefix] : "?";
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
            e->text += s_.substr(at_, next - at_);
            at_ = next;
            if (s_.compare(at_, 4, "<!--") == 0) {
                at_ = skip_past("-->");
            } else if (s_.compare(at_, 2, "</") == 0) {
                at_ += 2;
                if (name() != qualified)
                    ok_ = false;
                at_ = skip_past(">");
                break;
            } else {
                e->children.push_back(element(namespaces));
                if (!ok_)
                    return e;
            }
        }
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
    bool operator==(const element_facts& o) const
    {
        return ns == o.ns && attributes == o.attributes && text == o.text;
    }
};

void flatten(const xml_element& e, const std::string& parent, std::map<std::string, element_facts>& out)
{
    std::string path = parent.empty() ? e.name : parent + "/" + e.name;
    EXPECT_EQ(out.count(path), 0u) << "twice: " << path;
    out[path] = {e.ns, e.attributes, e.text};
    for (const auto& child : e.children)
        flatten(*child, path, out);
}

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
    ASSERT_NE(module.get(), nullptr);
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
          {{"type", "win32"}, {"name", "KestruneZorizu.Launcher"}, {"version", "1.0.0.0"},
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
    for (const auto& [path, facts] : expected) {
        ASSERT_EQ(found.count(path), 1u) << "missing: " << path;
        EXPECT_EQ(found[path], facts) << path;
    }
    for (const auto& [path, facts] : found)
        EXPECT_EQ(expected.count(path), 1u) << "not in the table: " << path;
}

uint32_t big_endian(const std::string& bytes, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) | (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

#pragma pack(push, 2)
struct group_header {
    WORD reserved, type, count;
};
struct group_entry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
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
    ASSERT_EQ(group.size(), sizeof header + 7 * sizeof(group_entry));

    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(testing::Message() << sizes[i] << " px");
        group_entry entry;
        memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        int side = sizes[i] == 256 ? 0 : sizes[i];  // 256 is written as 0
        EXPECT_EQ(entry.width, side);
        EXPECT_EQ(entry.height, side);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bit_count, 32);
        EXPECT_EQ(entry.id, i + 1) << "icon resources 1 to 7 in order";

        std::string image = module.resource(MAKEINTRESOURCEW(3), entry.id);  // RT_ICON
        ASSERT_EQ(image.size(), entry.bytes);
        ASSERT_GE(image.size(), 33u);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(image.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(image, 16), static_cast<uint32_t>(sizes[i]));
        EXPECT_EQ(big_endian(image, 20), static_cast<uint32_t>(sizes[i]));
        EXPECT_EQ(image[24], 8) << "8 bits per channel";
        EXPECT_EQ(image[25], 6) << "RGBA";
    }
    EXPECT_TRUE(module.resource(MAKEINTRESOURCEW(3), 8).empty()) << "no eighth image";
}

TEST(LauncherResources, IconLoadsAtEverySize)
{
    launcher_module module;
    ASSERT_NE(module.get(), nullptr);
    for (int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(icon);
    }
}

}  // namespace
