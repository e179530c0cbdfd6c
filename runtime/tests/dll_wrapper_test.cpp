/*
 * Loads small libraries built for the tests through the wrapper and checks search rules, binding,
 * refusal and release. CTestLibrary supplies the bind and unbind hooks that the wrapper calls, and
 * records their effect in its pointers and counter. IsModuleLoaded asks Windows independently
 * whether the library is in the process. That answer is process-wide, so each test has to unload
 * what it loaded before the next one checks for absence.
 */
#include "runtime/DllWrapperEx.h"

#include "runtime/SystemFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace OrbRT
{
namespace
{

// Built in the tree and placed beside the test program.
constexpr wchar_t kFullLibrary[] = L"orbrt_loader_full.dll";
// Lacks at least one of the functions that BindFunctions looks up, so binding to it fails.
constexpr wchar_t kPartialLibrary[] = L"orbrt_loader_partial.dll";

// GetProcAddress results go through the generic function type, which converts
// to any other without a cast warning.
using GenericFunction = void (*)();

class CTestLibrary : public CDllWrapperEx
{
public:
    using AddFunction = int (*)(int, int);
    using AnswerFunction = int (*)();

    AddFunction m_add = nullptr;
    AnswerFunction m_answer = nullptr;
    // Tells a load that failed in binding, which unbinds once, from one that never got as far as
    // binding.
    int m_unbindCount = 0;

protected:
    BOOL BindFunctions(HMODULE module) noexcept override
    {
        m_add = reinterpret_cast<AddFunction>(reinterpret_cast<GenericFunction>(GetProcAddress(module, "LoaderTestAdd")));
        m_answer = reinterpret_cast<AnswerFunction>(
            reinterpret_cast<GenericFunction>(GetProcAddress(module, "LoaderTestAnswer")));
        // Both functions are required. On failure one pointer may already be set, and it is the
        // wrapper's call to UnbindFunctions that clears it.
        return m_add != nullptr && m_answer != nullptr;
    }

    void UnbindFunctions() noexcept override
    {
        m_add = nullptr;
        m_answer = nullptr;
        ++m_unbindCount;
    }
};

// The result keeps its trailing backslash, so a file name can be appended directly.
std::wstring ExecutableDirectory()
{
    wchar_t path[MAX_PATH];
    const std::wstring executable(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return executable.substr(0, executable.find_last_of(L'\\') + 1);
}

std::wstring TempDirectory()
{
    wchar_t path[MAX_PATH + 1];
    return std::wstring(path, GetTempPathW(MAX_PATH + 1, path));
}

// A copy of the full test library under a unique name in the temporary directory.
class TempLibraryCopy
{
public:
    // GetTempFileNameW with 0 creates an empty file to reserve the name. That file is renamed to
    // end in .dll and then overwritten by the copy, which is why CopyFileW is told not to fail on
    // an existing file.
    TempLibraryCopy()
    {
        wchar_t name[MAX_PATH + 1];
        GetTempFileNameW(TempDirectory().c_str(), L"orl", 0, name);
        m_path = name;
        m_path += L".dll";
        MoveFileW(name, m_path.c_str());
        m_copied = CopyFileW((ExecutableDirectory() + kFullLibrary).c_str(), m_path.c_str(), FALSE) != FALSE;
    }
    // Windows does not delete a library that is still loaded, so the copy must outlive the
    // wrapper's use of it.
    ~TempLibraryCopy() { DeleteFileW(m_path.c_str()); }
    bool Copied() const { return m_copied; }
    const std::wstring& Path() const { return m_path; }
    std::wstring FileName() const { return m_path.substr(m_path.find_last_of(L'\\') + 1); }

private:
    std::wstring m_path;
    bool m_copied = false;
};

// With a full path only that very file matches, so a library of the same name elsewhere does not
// count. The call adds no reference to the module.
bool IsModuleLoaded(const std::wstring& path)
{
    return GetModuleHandleW(path.c_str()) != nullptr;
}

TEST(DllWrapperExTest, LoadsAndUnloadsByEachSearchRule)
{
    TempLibraryCopy tempCopy;
    ASSERT_TRUE(tempCopy.Copied());
    const std::wstring besideTests = ExecutableDirectory() + kFullLibrary;
    struct Case
    {
        const char* name;
        std::wstring libraryName;
        DWORD rule;
        HMODULE module;
        std::wstring loadedPath;
    };
    // Rule 3 is the only one here that uses the module argument. Rule 4 takes both a bare name and
    // an absolute path, and the temporary copy lies outside the program's directory, so loading it
    // shows that the path was followed.
    const Case cases[] = {
        {"system directory, absolute name", besideTests, 1, nullptr, besideTests},
        {"executable directory", kFullLibrary, 2, nullptr, besideTests},
        {"directory of a module", kFullLibrary, 3, GetModuleHandleW(nullptr), besideTests},
        {"executable directory, relative name", kFullLibrary, 4, nullptr, besideTests},
        {"executable directory, absolute name", tempCopy.Path(), 4, nullptr, tempCopy.Path()},
        {"temporary directory", tempCopy.FileName(), 5, nullptr, tempCopy.Path()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestLibrary library;
        ASSERT_TRUE(library.Load(c.libraryName.c_str(), c.rule, c.module));
        EXPECT_TRUE(IsModuleLoaded(c.loadedPath));
        ASSERT_NE(nullptr, library.m_add);
        // Calling through the pointers shows that each was bound to the right function, not merely
        // set.
        EXPECT_EQ(5, library.m_add(2, 3));
        EXPECT_EQ(42, library.m_answer());

        ASSERT_TRUE(library.Unload());
        EXPECT_EQ(nullptr, library.m_add);
        EXPECT_EQ(nullptr, library.m_answer);
        // The module is gone after a single Unload, so Load held exactly one reference.
        EXPECT_FALSE(IsModuleLoaded(c.loadedPath));
        EXPECT_FALSE(library.Unload());
    }
}

TEST(DllWrapperExTest, SystemDirectoryRuleLooksOnlyThere)
{
    // The test library is beside the program, not in the system directory.
    CTestLibrary library;
    // Clears any earlier error, so the code checked below comes from this Load and has survived
    // the wrapper's cleanup.
    SetLastError(0);
    EXPECT_FALSE(library.Load(kFullLibrary, 1, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, library.m_add);
}

TEST(DllWrapperExTest, RefusedNamesLoadNothing)
{
    // The names contain either a parent step or question marks. The second would reduce to the
    // library beside the program, so it has to be refused for its form and not because the file is
    // missing.
    const wchar_t* const names[] = {
        L"..\\tests\\orbrt_loader_full.dll",
        L"sub\\..\\orbrt_loader_full.dll",
        L"\\??\\C:\\orbrt_loader_full.dll",
        L"orbrt_loader_full.dll??",
    };
    for (const wchar_t* name : names)
    {
        SCOPED_TRACE(testing::Message() << name);
        CTestLibrary library;
        EXPECT_FALSE(library.Load(name, 2, nullptr));
        EXPECT_EQ(nullptr, library.m_add);
        // The failed attempt left the wrapper free for another load.
        ASSERT_TRUE(library.Load(kFullLibrary, 2, nullptr));
        ASSERT_TRUE(library.Unload());
    }
    CTestLibrary library;
    EXPECT_FALSE(library.Load(nullptr, 2, nullptr));
    // Rule 3 searches the directory of a module, so it cannot work without one.
    EXPECT_FALSE(library.Load(kFullLibrary, 3, nullptr));
}

TEST(DllWrapperExTest, SecondLoadIsRefusedWhileLoaded)
{
    TempLibraryCopy tempCopy;
    ASSERT_TRUE(tempCopy.Copied());
    CTestLibrary library;
    ASSERT_TRUE(library.Load(kFullLibrary, 2, nullptr));
    const CTestLibrary::AddFunction bound = library.m_add;
    EXPECT_FALSE(library.Load(tempCopy.Path().c_str(), 4, nullptr));
    // The first library stays bound; the second was never loaded.
    EXPECT_EQ(bound, library.m_add);
    EXPECT_FALSE(IsModuleLoaded(tempCopy.Path()));
    // A refused second load must not run the unbind hook, which would clear the pointers of the
    // library in use.
    EXPECT_EQ(0, library.m_unbindCount);
    ASSERT_TRUE(library.Unload());
}

TEST(DllWrapperExTest, LibraryLackingAFunctionIsNotKeptLoaded)
{
    const std::wstring path = ExecutableDirectory() + kPartialLibrary;
    CTestLibrary library;
    EXPECT_FALSE(library.Load(kPartialLibrary, 2, nullptr));
    EXPECT_EQ(nullptr, library.m_add);
    EXPECT_EQ(nullptr, library.m_answer);
    // The wrapper undoes a failed binding itself, exactly once; the later Unload then finds
    // nothing to release.
    EXPECT_EQ(1, library.m_unbindCount);
    EXPECT_FALSE(IsModuleLoaded(path));
    EXPECT_FALSE(library.Unload());
    // A failed binding leaves the wrapper ready for another library.
    ASSERT_TRUE(library.Load(kFullLibrary, 2, nullptr));
    ASSERT_TRUE(library.Unload());
}

// Two threads racing to load through one wrapper: whatever the interleaving,
// exactly one load wins and a single unload releases the library.
TEST(DllWrapperExTest, ConcurrentLoadsLetExactlyOneWin)
{
    const std::wstring path = ExecutableDirectory() + kFullLibrary;
    CTestLibrary library;
    // Repeated because a single round may not make the two calls overlap.
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        std::atomic<int> wins{0};
        auto load = [&] {
            ++ready;
            // Each thread spins until the other has arrived, so both call Load at nearly the same
            // moment.
            while (ready < 2)
            {
            }
            if (library.Load(kFullLibrary, 2, nullptr))
                ++wins;
        };
        std::thread first(load);
        std::thread second(load);
        first.join();
        second.join();
        ASSERT_EQ(1, wins.load());
        ASSERT_TRUE(library.Unload());
        // Windows counts references to a module. If the losing thread had left one behind, the
        // library would still be loaded after this one Unload.
        ASSERT_FALSE(IsModuleLoaded(path));
    }
}

TEST(DllWrapperExTest, MissingLibraryKeepsTheLoadError)
{
    CTestLibrary library;
    SetLastError(0);
    EXPECT_FALSE(library.Load(L"orbrt_no_such_library.dll", 2, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    // No module was loaded, so there was nothing to bind or undo, unlike the partial library,
    // where the count is 1.
    EXPECT_EQ(0, library.m_unbindCount);
}

}  // namespace
}  // namespace OrbRT
