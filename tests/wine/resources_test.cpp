// The resources of the built launcher as the system reads them: the
// activation context it makes from the manifest, the icon images it picks
// for each size, the version information Explorer shows; and from its
// headers, the libraries loaded at start and the slots a delay-load helper
// would write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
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

// What the system reads from the launcher's manifest: the activation context
// Windows makes from it when the launcher starts.
class launcher_context {
public:
    launcher_context()
    {
        const std::wstring exe = launcher_exe();
        ACTCTXW request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = exe.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        context_ = CreateActCtxW(&request);
    }
    ~launcher_context()
    {
        if (context_ != INVALID_HANDLE_VALUE)
            ReleaseActCtx(context_);
    }
    HANDLE get() const { return context_; }

    // A windowsSettings value of namespace ns; "(missing)" when not set.
    std::wstring setting(const wchar_t* ns, const wchar_t* name) const
    {
        wchar_t value[64] = L"";
        SIZE_T written = 0;
        if (!QueryActCtxSettingsW(0, context_, ns, name, value, ARRAYSIZE(value), &written))
            return L"(missing)";
        return value;
    }
    // The bytes QueryActCtxW gives for that class; empty when it fails.
    std::string query(ULONG info_class, DWORD assembly = 0) const
    {
        SIZE_T needed = 0;
        QueryActCtxW(0, context_, &assembly, info_class, nullptr, 0, &needed);
        std::string bytes(needed, '\0');
        if (!needed || !QueryActCtxW(0, context_, &assembly, info_class, bytes.data(), needed, &needed))
            return {};
        return bytes;
    }
    // The identity of assembly index (1: the launcher, 2: its dependency), as
    // "name,attribute=\"value\",...".
    std::string identity(DWORD index) const
    {
        std::string bytes = query(AssemblyDetailedInformationInActivationContext, index);
        if (bytes.size() < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION))
            return {};
        auto info = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(bytes.data());
        std::wstring wide(info->lpAssemblyEncodedAssemblyIdentity,
                          info->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
        return std::string(wide.begin(), wide.end());
    }

private:
    HANDLE context_ = INVALID_HANDLE_VALUE;
};

std::string narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

TEST(LauncherManifest, TheSystemMakesTheLaunchersContextFromIt)
{
    launcher_context context;
    ASSERT_NE(context.get(), INVALID_HANDLE_VALUE) << "CreateActCtxW: error " << GetLastError();
    std::string launcher = context.identity(1);
    EXPECT_NE(launcher.find("KestruneZorizu.Launcher"), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("version=\"" KZ_VERSION ".0\""), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("processorArchitecture=\"amd64\""), std::string::npos) << launcher;
}

TEST(LauncherManifest, PerMonitorDpiAwareAndLongPathAware)
{
    launcher_context context;
    ASSERT_NE(context.get(), INVALID_HANDLE_VALUE);
    const wchar_t* const ws2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    const wchar_t* const ws2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    // Windows 10 1607 and later read dpiAwareness; older ones dpiAware.
    EXPECT_EQ(narrow(context.setting(ws2016, L"dpiAwareness")), "PerMonitorV2");
    EXPECT_EQ(narrow(context.setting(ws2005, L"dpiAware")), "true/pm");
    EXPECT_EQ(narrow(context.setting(ws2016, L"longPathAware")), "true");
}

TEST(LauncherManifest, RunsAsItsInvokerWithoutUiAccess)
{
    launcher_context context;
    ASSERT_NE(context.get(), INVALID_HANDLE_VALUE);
    std::string bytes = context.query(RunlevelInformationInActivationContext);
    ASSERT_GE(bytes.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
    auto level = reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(bytes.data());
    EXPECT_EQ(level->RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level->UiAccess, 0u);
}

TEST(LauncherManifest, NamesWindows10AsSupported)
{
    launcher_context context;
    ASSERT_NE(context.get(), INVALID_HANDLE_VALUE);
    std::string bytes = context.query(CompatibilityInformationInActivationContext);
    ASSERT_GE(bytes.size(), sizeof(DWORD) + sizeof(GUID));
    DWORD count = 0;
    memcpy(&count, bytes.data(), sizeof count);
    EXPECT_EQ(count, 1u) << "one supported system";
    // Its element's layout differs between SDKs (a later field was added):
    // the GUID is looked for in the answer.
    const GUID windows10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(&windows10), sizeof windows10)), std::string::npos);
}

// The common controls the launcher's code gets: version 6, the one with task
// dialogs, from the side-by-side store, not the system folder's version 5.
// (Wine's copy there answers DllGetVersion with 5.81: its place and its
// assembly's version tell.)
TEST(LauncherManifest, CommonControlsSixAreWhatItLoads)
{
    launcher_context context;
    ASSERT_NE(context.get(), INVALID_HANDLE_VALUE);
    std::string dependency = context.identity(2);
    EXPECT_NE(dependency.find("Microsoft.Windows.Common-Controls,"), std::string::npos) << dependency;
    EXPECT_NE(dependency.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << dependency;
    EXPECT_NE(dependency.find("version=\"6."), std::string::npos) << dependency;

    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(context.get(), &cookie));
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    wchar_t path[MAX_PATH] = L"";
    if (controls)
        GetModuleFileNameW(controls, path, MAX_PATH);
    DeactivateActCtx(0, cookie);
    ASSERT_NE(controls, nullptr);
    std::string loaded = narrow(path);
    std::transform(loaded.begin(), loaded.end(), loaded.begin(), [](unsigned char c) { return char(tolower(c)); });
    EXPECT_NE(loaded.find("\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos)
        << loaded;
    EXPECT_NE(GetProcAddress(controls, "TaskDialogIndirect"), nullptr) << loaded;
    FreeLibrary(controls);
}

// For each size Explorer and the taskbar ask for, the system picks an image
// of exactly that size from the launcher's icon: nothing drawn scaled.
TEST(LauncherResources, TheSystemFindsAnImageOfEachSizeInTheIcon)
{
    launcher_module module;
    ASSERT_NE(module.get(), nullptr);
    std::string group = module.resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
    ASSERT_FALSE(group.empty()) << "icon group 1, language 1033";
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(testing::Message() << size << " px");
        int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(group.data()), TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        std::string image = module.resource(MAKEINTRESOURCEW(3), id);  // RT_ICON
        ASSERT_FALSE(image.empty()) << "icon image " << id;
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()),
                                              TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << "icon image " << id << " does not load";
        ICONINFO parts = {};
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP colour = {};
        GetObjectW(parts.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size) << "icon image " << id;
        EXPECT_EQ(colour.bmHeight, size) << "icon image " << id;
        EXPECT_EQ(colour.bmBitsPixel, 32) << "with an alpha channel";
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }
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
