// Fails the k-th allocation made by one operator module. The module's own
// relocation slots for malloc and calloc are pointed at counting wrappers,
// so only the module's calls are seen and the process's allocator (the C
// library's or the sanitizer's) is left alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include "harness.h"

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);

// Stay the library functions until failModuleAllocation puts in place what dlsym finds.
MallocFn realMalloc = &std::malloc;
CallocFn realCalloc = &std::calloc;
// failAt of −1 never equals a count, so the wrappers then only count. Every call increments
// counted, the failing call included.
int64_t failAt = -1;
int64_t counted = 0;

// The comparison happens before the increment. With failAt 2, calls 0 and 1 succeed, call 2
// returns null, and every later call succeeds again.
bool shouldFail() { return counted++ == failAt; }
void* countingMalloc(size_t bytes) { return shouldFail() ? nullptr : realMalloc(bytes); }
void* countingCalloc(size_t count, size_t size) { return shouldFail() ? nullptr : realCalloc(count, size); }

#if UINTPTR_MAX == 0xFFFFFFFFu
using Rel = Elf32_Rel;
using Rela = Elf32_Rela;
using Sym = Elf32_Sym;
inline uint32_t symbolOf(uint32_t info) { return ELF32_R_SYM(info); }
#else
using Rel = Elf64_Rel;
using Rela = Elf64_Rela;
using Sym = Elf64_Sym;
inline uint64_t symbolOf(uint64_t info) { return ELF64_R_SYM(info); }
#endif

void writeSlot(void** slot, void* value) {
    // Makes the page holding the slot and the page after it readable and writable before the
    // store. That protection is left in place afterwards.
    const long page = sysconf(_SC_PAGESIZE);
    auto start = reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(page - 1);
    mprotect(reinterpret_cast<void*>(start), static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE);
    *slot = value;
}

// Points every relocation slot of the module that names malloc or calloc
// at `mallocTarget` / `callocTarget`.
void patchModule(const host::Module& module, void* mallocTarget, void* callocTarget) {
    struct link_map* map = nullptr;
    // RTLD_NOLOAD returns a handle only for an object that is already loaded. Its extra reference
    // is dropped by the dlclose at the end.
    void* handle = dlopen(module.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    const Sym* symbols = nullptr;
    const char* strings = nullptr;
    struct Table {
        uintptr_t address = 0;
        size_t bytes = 0;
        bool rela = true;
    } plt, rela, rel;
    // Walks the dynamic section up to DT_NULL, collecting the symbol and string tables, the PLT
    // relocations (whose entry type DT_PLTREL gives), and the separate RELA and REL tables.
    for (const auto* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const Sym*>(d->d_un.d_ptr); break;
        case DT_STRTAB: strings = reinterpret_cast<const char*>(d->d_un.d_ptr); break;
        case DT_JMPREL: plt.address = d->d_un.d_ptr; break;
        case DT_PLTRELSZ: plt.bytes = d->d_un.d_val; break;
        case DT_PLTREL: plt.rela = d->d_un.d_val == DT_RELA; break;
        case DT_RELA: rela.address = d->d_un.d_ptr; break;
        case DT_RELASZ: rela.bytes = d->d_un.d_val; break;
        case DT_REL:
            rel.address = d->d_un.d_ptr;
            rel.rela = false;
            break;
        case DT_RELSZ: rel.bytes = d->d_un.d_val; break;
        }
    }
    if (symbols == nullptr || strings == nullptr) return;
    // Relocation offsets are relative to the load base l_addr. The name comes from the symbol's
    // index into the string table.
    auto patch = [&](uintptr_t offset, size_t symbol) {
        const char* name = strings + symbols[symbol].st_name;
        void** slot = reinterpret_cast<void**>(map->l_addr + offset);
        if (std::strcmp(name, "malloc") == 0) writeSlot(slot, mallocTarget);
        if (std::strcmp(name, "calloc") == 0) writeSlot(slot, callocTarget);
    };
    // Each table that is present is walked entry by entry; the entry count is its byte size over
    // the entry size.
    for (const Table& t : {plt, rela, rel}) {
        if (t.address == 0) continue;
        if (t.rela) {
            for (size_t i = 0; i < t.bytes / sizeof(Rela); ++i) {
                const Rela& r = reinterpret_cast<const Rela*>(t.address)[i];
                patch(r.r_offset, symbolOf(r.r_info));
            }
        } else {
            for (size_t i = 0; i < t.bytes / sizeof(Rel); ++i) {
                const Rel& r = reinterpret_cast<const Rel*>(t.address)[i];
                patch(r.r_offset, symbolOf(r.r_info));
            }
        }
    }
    dlclose(handle);
}

const host::Module* patched = nullptr;

} // namespace

namespace fxtest {

void failModuleAllocation(const host::Module* module, int64_t k) {
    // Any earlier patch is undone first, so at most one module is patched at a time.
    clearAllocationFault();
    // Lookup through RTLD_DEFAULT finds whatever malloc and calloc the process resolves to.
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_DEFAULT, "malloc"));
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_DEFAULT, "calloc"));
    patchModule(*module, reinterpret_cast<void*>(&countingMalloc), reinterpret_cast<void*>(&countingCalloc));
    patched = module;
    failAt = k;
    // The counter restarts once the module is patched, so k counts from that module's next
    // allocation.
    counted = 0;
}

int64_t moduleAllocations() { return counted; }

void clearAllocationFault() {
    // Writes the resolved functions back into the module's slots. counted is kept, so
    // moduleAllocations still reports the last run.
    if (patched != nullptr)
        patchModule(*patched, reinterpret_cast<void*>(realMalloc), reinterpret_cast<void*>(realCalloc));
    patched = nullptr;
    failAt = -1;
}

} // namespace fxtest
