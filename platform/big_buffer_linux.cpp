#include "big_buffer.h"

#include <fstream>
#include <sstream>
#include <sys/mman.h>

#include "low_block.h"

namespace {

const char* const THP_SETTING = "/sys/kernel/mm/transparent_hugepage/enabled";

// Address space only: no access, nothing committed. Exactly at `at`, where
// the system allows it (older systems take `at` as a hint: the placement
// then gives the block back).
void* reserve_at(uintptr_t at, std::size_t size)
{
    void* p = mmap(reinterpret_cast<void*>(at), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

std::size_t reserved_size;  // the one reservation's size, for giving back a misplaced one

void unreserve(void* block)
{
    munmap(block, reserved_size);
}

}  // namespace

unsigned char* reserve_low_region(std::size_t bytes)
{
    reserved_size = bytes;
    return static_cast<unsigned char*>(place_low_aligned(bytes, HUGE_PAGE, reserve_at, unreserve));
}

void release_region(unsigned char* region, std::size_t bytes)
{
    munmap(region, bytes);
}

bool back_region(unsigned char* region, std::size_t bytes, page_size pages)
{
    void* p = mmap(region, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                   -1, 0);
    if (p != region)
        return false;
    // Refused where the kernel has no huge pages: the pages stay small.
    madvise(region, bytes, pages == page_size::huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return true;
}

const char* huge_pages_refused(bool present, const std::string& setting)
{
    if (!present)
        return "this system has no transparent huge pages";
    if (setting.find("[never]") != std::string::npos)
        return "transparent huge pages are disabled on this system (enabled: never)";
    return nullptr;
}

const char* huge_pages_refused_here()
{
    std::ifstream in(THP_SETTING);
    std::string setting;
    std::getline(in, setting);
    return huge_pages_refused(static_cast<bool>(in), setting);
}

int64_t huge_bytes_in(const std::string& smaps, uintptr_t at)
{
    std::istringstream in(smaps);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long long from, to;
        char dash;
        std::istringstream head(line);
        // A mapping's first line: "from-to perms offset dev inode path".
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.starts_with("AnonHugePages:")) {
            return std::stoll(line.substr(14)) * 1024;
        }
    }
    return -1;
}

int64_t huge_bytes_at(const void* at)
{
    std::ifstream in("/proc/self/smaps");
    if (!in)
        return -1;
    std::stringstream text;
    text << in.rdbuf();
    return huge_bytes_in(text.str(), reinterpret_cast<uintptr_t>(at));
}
