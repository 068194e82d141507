/*
 * Builds the exact instruction listings that the benchmark kernels should disassemble to, and
 * reads the real listings back from objdump so that tests can compare text and byte length.
 * disassemble runs objdump through a pipe and groups each parsed instruction under its symbol. It
 * folds blanks and drops absolute jump addresses along the way. Each listing builder joins the
 * same pieces: a calling-convention prologue, an XMM6/XMM7 save for win64 loads, a body, the
 * closing sub/jne, and a return of passes times operations. The jne target is the sum of
 * instruction lengths before the loop top, so every length must match the real encoding.
 */
#include "kernel_code.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

#include "kernels/kernel.h"

namespace {

// Lowercase hex with a 0x prefix, as objdump prints it. For example, 128 gives "0x80".
std::string hex(long v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// Turns each run of spaces and tabs into one space and drops leading and trailing blanks. For
// example, "mov \teax,0x1 " becomes "mov eax,0x1".
std::string fold_blanks(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// arg is the register that holds the kernel's argument after the prologue, and walk is the
// register the body advances. copy_len and add_len are the byte lengths of "mov walk,arg" and "add
// walk,imm".
struct regs {
    std::string arg, walk;
    int copy_len, add_len;
};

// The 64-bit forms are one byte longer because of their REX prefix. The add uses a 32-bit
// immediate because 0x80 does not fit a signed 8-bit one.
regs regs_of(conv a)
{
    if (a == conv::cdecl32)
        return {"eax", "edx", 2, 6};
    return {"rax", "rdx", 3, 7};
}

// Loads the pass counter into ecx as a 32-bit immediate (5 bytes) and copies the argument into rax
// or eax. On win64 the argument arrives in rcx, so it must be copied before the counter overwrites
// ecx. cdecl32 reads the argument from the stack. An unlisted convention gives an empty prologue.
std::vector<insn> prologue(conv a, int passes)
{
    const insn counter{"mov ecx," + hex(passes), 5};
    switch (a) {
    case conv::sysv:
        return {counter, {"mov rax,rdi", 3}};
    case conv::win64:
        return {{"mov rax,rcx", 3}, counter};
    case conv::cdecl32:
        return {counter, {"mov eax,DWORD PTR [esp+0x4]", 4}};
    }
    return {};
}

// Sums byte lengths, which gives a byte offset from the entry. For example, the sysv prologue is
// 5+3 = 8, so its loop jumps to <name+0x8>. The cdecl32 prologue is 5+4 = 9.
int length_of(const std::vector<insn>& code)
{
    int n = 0;
    for (const insn& i : code)
        n += i.length;
    return n;
}

void append(std::vector<insn>& to, const std::vector<insn>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// The pass loop: subtract 1, then a near conditional jump to the loop top.
std::vector<insn> loop_end(conv a, const std::string& name, int top)
{
    // sub sets ZF once the counter reaches zero, so jne repeats the pass until then. The target is
    // written as objdump shows it after disassemble strips the address: the symbol plus the loop
    // top's offset.
    return {{"sub ecx,0x1", 3}, {"jne <" + symbol_of(a, name) + "+" + hex(top) + ">", 6}};
}

std::vector<insn> return_ops(int passes, int ops_per_pass = OPS_PER_PASS)
{
    // The product is taken in long so that large pass counts do not overflow int before
    // formatting.
    return {{"mov eax," + hex(long{passes} * ops_per_pass), 5}, {"ret", 1}};
}

// A memory operand as objdump shows it: `size` ("XMMWORD PTR ", or none),
// then [base+disp].
std::string operand(const std::string& size, const std::string& base, int disp)
{
    // A zero displacement is left out. For example, ("", "rax", 0) gives "[rax]" and ("", "rax",
    // 16) gives "[rax+0x10]".
    std::string at = size + "[" + base;
    if (disp) {
        at += '+';
        at += hex(disp);
    }
    return at + "]";
}

std::string memory(const std::string& op, const std::string& base, int disp)
{
    // LDDQU's operand has no size in objdump's output; every other op here shows XMMWORD PTR.
    return operand(op == "lddqu" ? "" : "XMMWORD PTR ", base, disp);
}

// A YMM (VEX) or ZMM (EVEX) transfer's operands and length: EVEX scales an
// 8-bit displacement by the 64-byte operand size.
std::string wide_register(int width, int k)
{
    // Register k of the width's class: zmm for 64 bytes, ymm otherwise.
    std::string reg = width == 64 ? "zmm" : "ymm";
    reg += std::to_string(k);
    return reg;
}

insn wide_transfer(const std::string& op, int width, int k, const std::string& base, int disp, bool store)
{
    // objdump gives VLDDQU's operand no size, as LDDQU's.
    const std::string size = op == "vlddqu" ? "" : width == 64 ? "ZMMWORD PTR " : "YMMWORD PTR ";
    const std::string mem = operand(size, base, disp);
    const std::string reg = wide_register(width, k);
    int length;
    // EVEX takes 6 bytes, plus one for an 8-bit displacement scaled by 64. This covers disp 64*k
    // up to 448. VEX takes 4 bytes, 5 with an 8-bit displacement, and 8 once the displacement
    // needs 32 bits. For example, width 32 and k=4 gives disp 128, which is 8 bytes, while k=3
    // gives 96, which is 5 bytes.
    if (width == 64)
        length = disp == 0 ? 6 : 7;
    else
        length = disp == 0 ? 4 : disp <= 127 ? 5 : 8;
    return {op + " " + (store ? mem + "," + reg : reg + "," + mem), length};
}

// How objdump shows a forward kernel's transfers: the operand's size, the
// register, and the length without a displacement (one more with an 8-bit one).
struct forward_operand {
    const char* op;
    const char* size;
    const char* reg;
    int length;
};

// Looked up by mnemonic. Each row's length is for a zero displacement.
const forward_operand FORWARD_OPERANDS[] = {
    {"movdqu", "XMMWORD PTR ", "xmm0", 4}, {"lddqu", "", "xmm0", 4},
    {"movq", "QWORD PTR ", "xmm0", 4},     {"movd", "DWORD PTR ", "xmm0", 4},
    {"vmovdqu", "YMMWORD PTR ", "ymm0", 4}, {"vmovdqu64", "ZMMWORD PTR ", "zmm0", 6},
};

// An op that is not in the table falls back to the first row (movdqu).
const forward_operand& forward_operand_of(const std::string& op)
{
    for (const forward_operand& o : FORWARD_OPERANDS)
        if (op == o.op)
            return o;
    return FORWARD_OPERANDS[0];
}

// Win64 treats XMM6 and XMM7 as callee-saved. Load kernels write xmm0 through xmm7, so these are
// saved to the caller's stack slots at rsp+0x8 and rsp+0x18 and restored afterwards. Store kernels
// only read the registers, so they skip this.
const std::vector<insn> KEEP_XMM67 = {{"movdqu XMMWORD PTR [rsp+0x8],xmm6", 6},
                                      {"movdqu XMMWORD PTR [rsp+0x18],xmm7", 6}};
const std::vector<insn> RESTORE_XMM67 = {{"movdqu xmm6,XMMWORD PTR [rsp+0x8]", 6},
                                         {"movdqu xmm7,XMMWORD PTR [rsp+0x18]", 6}};

}  // namespace

std::map<std::string, std::vector<listed>> disassemble(const std::string& objdump,
                                                       const std::string& binary)
{
    std::map<std::string, std::vector<listed>> out;
    // -w keeps each instruction's bytes on one line, which the line pattern below relies on. -M
    // intel selects the syntax the listings use.
    const std::string cmd = objdump + " -d -w -M intel '" + binary + "'";
    // pclose runs when the pointer goes out of scope, on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    // A failed popen gives an empty map, which the tests report as nothing disassembled.
    if (!pipe)
        return out;
    // A symbol header such as "0000000000001000 <name>:" starts a new group.
    static const std::regex header(R"(^([0-9a-f]+) <(.+)>:$)");
    // Address, the instruction's bytes, the instruction.
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f]{2}(?: [0-9a-f]{2})*)\s*\t(.*)$)");
    // Turns "jne 1048 <sym+0x8>" into "jne <sym+0x8>", so expected listings do not depend on where
    // the code is loaded.
    static const std::regex jump(R"(^(j\w+) [0-9a-f]+ <)");
    // Stays null until the first header, so lines before any symbol are ignored.
    std::vector<listed>* current = nullptr;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe.get())) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        std::smatch m;
        if (std::regex_match(s, m, header)) {
            // A map element's address stays valid across later insertions. A symbol name that
            // appears twice keeps appending to the same vector.
            current = &out[m[2]];
        } else if (current && std::regex_match(s, m, line)) {
            const std::string text = std::regex_replace(fold_blanks(m[3]), jump, "$1 <");
            // Each byte takes two hex digits and a separator. For example, "48 89 c2" is 8
            // characters, and (8+1)/3 = 3 bytes.
            const int length = static_cast<int>(m[2].length() + 1) / 3;
            current->push_back({std::stoull(m[1], nullptr, 16), {text, length}});
        }
    }
    return out;
}

std::string symbol_of(conv a, const std::string& name)
{
    // cdecl32 symbols carry a leading underscore.
    return a == conv::cdecl32 ? "_" + name : name;
}

std::vector<insn> stream_listing(conv a, const std::string& name, const std::string& op, bool store,
                                 int passes)
{
    const regs r = regs_of(a);
    // Only loads write xmm6 and xmm7, and only win64 has to preserve them.
    const bool keep_xmm67 = a == conv::win64 && !store;
    std::vector<insn> code = prologue(a, passes);
    if (keep_xmm67)
        append(code, KEEP_XMM67);
    // The loop top comes after the save, so the walking register is reset from the argument at the
    // start of every pass.
    const int top = length_of(code);
    code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    // Each block holds eight 16-byte transfers at disp 16*k, then steps the walk on by 128.
    // Transfer 0 has no displacement (4 bytes); the rest take an 8-bit one (5 bytes).
    for (int block = 0; block < WINDOW_SIZE / 128; ++block) {
        for (int k = 0; k < 8; ++k) {
            const std::string reg = "xmm" + std::to_string(k);
            const std::string mem = memory(op, r.walk, 16 * k);
            code.push_back({op + " " + (store ? mem + "," + reg : reg + "," + mem), k ? 5 : 4});
        }
        code.push_back({"add " + r.walk + ",0x80", r.add_len});
    }
    append(code, loop_end(a, name, top));
    if (keep_xmm67)
        append(code, RESTORE_XMM67);
    append(code, return_ops(passes));
    return code;
}

// The loop top is before the walk is copied, so every pass restarts the chain from the argument.
// Each step loads from [walk], and movd into edx makes the loaded value the next address.
std::vector<insn> chain_listing(conv a, const std::string& name, const std::string& op, int passes)
{
    const regs r = regs_of(a);
    std::vector<insn> code = prologue(a, passes);
    const int top = length_of(code);
    code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    for (int step = 0; step < OPS_PER_PASS; ++step) {
        code.push_back({op + " xmm0," + memory(op, r.walk, 0), 4});
        code.push_back({"movd edx,xmm0", 4});
    }
    append(code, loop_end(a, name, top));
    append(code, return_ops(passes));
    return code;
}

// No memory is touched; edx goes into xmm0 and back. steps also scales the returned operation
// count.
std::vector<insn> round_trip_listing(conv a, const std::string& name, int passes, const std::string& to_xmm,
                                     const std::string& to_gpr, int steps)
{
    std::vector<insn> code = prologue(a, passes);
    const int top = length_of(code);
    for (int step = 0; step < steps; ++step) {
        code.push_back({to_xmm + " xmm0,edx", 4});
        code.push_back({to_gpr + " edx,xmm0", 4});
    }
    append(code, loop_end(a, name, top));
    append(code, return_ops(passes, steps));
    return code;
}

std::vector<insn> stored_and_loaded_listing(conv a, const std::string& name, int passes)
{
    // Uses the argument register directly, with no walking register. Every step stores and reloads
    // the same 16 bytes.
    const std::string at = memory("movdqa", regs_of(a).arg, 0);
    std::vector<insn> code = prologue(a, passes);
    const int top = length_of(code);
    for (int step = 0; step < OPS_PER_PASS; ++step) {
        code.push_back({"movdqa " + at + ",xmm0", 4});
        code.push_back({"movdqa xmm0," + at, 4});
    }
    append(code, loop_end(a, name, top));
    append(code, return_ops(passes));
    return code;
}

std::vector<insn> same_address_listing(conv a, const std::string& name, const std::string& op, bool store,
                                       int passes)
{
    const regs r = regs_of(a);
    const bool keep_xmm67 = a == conv::win64 && !store;
    std::vector<insn> code = prologue(a, passes);
    if (keep_xmm67)
        append(code, KEEP_XMM67);
    const int top = length_of(code);
    code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    // Every transfer is at [walk] with no displacement, so each is 4 bytes. The registers cycle
    // through xmm0 to xmm7.
    for (int n = 0; n < OPS_PER_PASS; ++n) {
        const std::string reg = "xmm" + std::to_string(n % 8);
        const std::string mem = memory(op, r.walk, 0);
        code.push_back({op + " " + (store ? mem + "," + reg : reg + "," + mem), 4});
    }
    append(code, loop_end(a, name, top));
    if (keep_xmm67)
        append(code, RESTORE_XMM67);
    append(code, return_ops(passes));
    return code;
}

std::vector<insn> wide_stream_listing(conv a, const std::string& name, const std::string& op, int width,
                                      bool store, int passes)
{
    const regs r = regs_of(a);
    const bool keep_xmm67 = a == conv::win64 && !store;
    std::vector<insn> code = prologue(a, passes);
    if (keep_xmm67)
        append(code, KEEP_XMM67);
    const int top = length_of(code);
    code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    // A block is eight transfers of width bytes, so there are WINDOW_SIZE/(8*width) blocks. The
    // walk advances by 8*width after each block.
    for (int block = 0; block < WINDOW_SIZE / (8 * width); ++block) {
        for (int k = 0; k < 8; ++k)
            code.push_back(wide_transfer(op, width, k, r.walk, width * k, store));
        code.push_back({"add " + r.walk + "," + hex(8 * width), r.add_len});
    }
    append(code, loop_end(a, name, top));
    // Placed after the loop and before the restore, so the upper register state is cleared before
    // returning.
    code.push_back({"vzeroupper", 3});
    if (keep_xmm67)
        append(code, RESTORE_XMM67);
    append(code, return_ops(passes, WINDOW_SIZE / width));
    return code;
}

std::vector<insn> window_stream_listing(conv a, const std::string& name, const std::string& op, int width,
                                        bool store, int window, int passes)
{
    const regs r = regs_of(a);
    const bool keep_xmm67 = a == conv::win64 && !store;
    const int block = 8 * width;
    std::vector<insn> code = prologue(a, passes);
    if (keep_xmm67)
        append(code, KEEP_XMM67);
    // This copy sits before the loop top, so passes do not reset the walk. Only the window's last
    // block does.
    code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    const int top = length_of(code);
    for (int n = 1; n <= WINDOW_SIZE / block; ++n) {
        for (int k = 0; k < 8; ++k) {
            // For example, with window 64 and width 16, k=4 wraps to disp 0, so xmm4 through xmm7
            // reuse the bytes of xmm0 through xmm3. With width 64 every transfer is at disp 0.
            const int disp = width * k % window;
            if (width == 16) {
                const std::string reg = "xmm" + std::to_string(k);
                const std::string mem = memory(op, r.walk, disp);
                code.push_back({op + " " + (store ? mem + "," + reg : reg + "," + mem), disp ? 5 : 4});
            } else {
                code.push_back(wide_transfer(op, width, k, r.walk, disp, store));
            }
        }
        // When the window fits within one block, the walk never moves and every block rereads the
        // same bytes.
        if (window <= block)
            continue;
        // For example, with window 2048 and width 16, a block is 128 bytes and a window holds 16
        // blocks. Blocks 1 to 15 add 0x80, and block 16 returns the walk to the argument.
        if (n % (window / block) != 0)
            code.push_back({"add " + r.walk + "," + hex(block), r.add_len});
        else
            code.push_back({"mov " + r.walk + "," + r.arg, r.copy_len});
    }
    append(code, loop_end(a, name, top));
    if (width != 16)
        code.push_back({"vzeroupper", 3});
    if (keep_xmm67)
        append(code, RESTORE_XMM67);
    append(code, return_ops(passes, WINDOW_SIZE / width));
    return code;
}

std::vector<insn> ring_chain_listing(conv a, const std::string& name, const std::string& op, int width, int steps,
                                     int passes)
{
    const regs r = regs_of(a);
    // The cursor, and the length of a move between it and the walking register.
    const std::string cursor = a == conv::cdecl32 ? "DWORD PTR [eax]" : "QWORD PTR [rax]";
    const int move_len = a == conv::cdecl32 ? 2 : 3;
    std::vector<insn> code = prologue(a, passes);
    // The walk starts from the cursor stored at the argument, before the loop top. After the loop
    // the walk is written back, so the next call and each pass carry on along the ring where the
    // last one stopped.
    code.push_back({"mov " + r.walk + "," + cursor, move_len});
    const int top = length_of(code);
    for (int step = 0; step < steps; ++step) {
        if (width == 16) {
            code.push_back({op + " xmm0," + memory(op, r.walk, 0), 4});
            code.push_back({"movd edx,xmm0", 4});
        } else {
            code.push_back(wide_transfer(op, width, 0, r.walk, 0, false));
            code.push_back({"vmovd edx,xmm0", 4});
        }
    }
    append(code, loop_end(a, name, top));
    code.push_back({"mov " + cursor + "," + r.walk, move_len});
    if (width != 16)
        code.push_back({"vzeroupper", 3});
    append(code, return_ops(passes, steps));
    return code;
}

std::vector<insn> forward_listing(conv a, const std::string& name, const std::string& load,
                                  const std::string& store, int second, int passes)
{
    const forward_operand& l = forward_operand_of(load);
    const forward_operand& st = forward_operand_of(store);
    std::vector<insn> code = prologue(a, passes);
    // Reads the store address into rdx and the load address into rax from the argument's two
    // words. These are fixed 64-bit registers.
    append(code, {{"mov rdx,QWORD PTR [rax]", 3}, {"mov rax,QWORD PTR [rax+0x8]", 4}});
    const int top = length_of(code);
    for (int step = 0; step < OPS_PER_PASS; ++step) {
        code.push_back({load + " " + l.reg + "," + operand(l.size, "rax", 0), l.length});
        code.push_back({store + " " + operand(st.size, "rdx", 0) + "," + st.reg, st.length});
        if (second)
            code.push_back({store + " " + operand(st.size, "rdx", second) + "," + st.reg, st.length + 1});
    }
    append(code, loop_end(a, name, top));
    // Only the YMM and ZMM rows use a register other than xmm0, and those end with vzeroupper.
    if (std::string(l.reg) != "xmm0")
        code.push_back({"vzeroupper", 3});
    append(code, return_ops(passes));
    return code;
}

namespace {

// A mem kernel's entry: FETCH_ARG's count replaced by the walk's, then the
// walk's cursor.
std::vector<insn> mem_entry(conv a, bool keep_xmm67)
{
    // Passes 0 leaves a "mov ecx,0x0" in the listing; the next move replaces the count with the
    // one at [rax+0x18].
    std::vector<insn> code = prologue(a, 0);
    code.push_back({"mov ecx,DWORD PTR [rax+0x18]", 3});
    if (keep_xmm67)
        append(code, KEEP_XMM67);
    code.push_back({"mov rdx,QWORD PTR [rax]", 3});
    return code;
}

// The cursor stored back, then the rounds times `per_round` operations.
std::vector<insn> mem_exit(int per_round)
{
    // Writes the cursor in rdx back to the walk, then sets eax to the rounds at [rax+0x18] times
    // per_round, using a three-operand imul with a 32-bit immediate (7 bytes).
    return {{"mov QWORD PTR [rax],rdx", 3}, {"imul eax,DWORD PTR [rax+0x18]," + hex(per_round), 7}};
}

}  // namespace

std::vector<insn> mem_stream_listing(conv a, const std::string& name, const std::string& op, bool store,
                                     bool fence)
{
    const bool keep_xmm67 = a == conv::win64 && !store;
    std::vector<insn> code = mem_entry(a, keep_xmm67);
    // r8 holds the walk's end and r9 its start, both read before the loop top so they stay fixed
    // across rounds.
    code.push_back({"mov r8,QWORD PTR [rax+0x10]", 4});
    code.push_back({"mov r9,QWORD PTR [rax+0x8]", 4});
    const int top = length_of(code);
    // One round is 2048 bytes: 16 blocks of eight 16-byte transfers.
    for (int block = 0; block < 2048 / 128; ++block) {
        for (int k = 0; k < 8; ++k) {
            const std::string reg = "xmm" + std::to_string(k);
            const std::string mem = memory(op, "rdx", 16 * k);
            // MOVNTDQA's opcode is one byte longer (66 0F 38 2A).
            const int length = (k ? 5 : 4) + (op == "movntdqa");
            code.push_back({op + " " + (store ? mem + "," + reg : reg + "," + mem), length});
        }
        code.push_back({"add rdx,0x80", 7});
    }
    code.push_back({"cmp rdx,r8", 3});
    // When rdx reaches or passes the end, cmovae wraps it back to the start without a branch.
    code.push_back({"cmovae rdx,r9", 4});
    append(code, loop_end(a, name, top));
    const std::vector<insn> leave = mem_exit(2048 / 16);
    code.push_back(leave[0]);
    if (fence)
        code.push_back({"sfence", 3});
    if (keep_xmm67)
        append(code, RESTORE_XMM67);
    code.push_back(leave[1]);
    code.push_back({"ret", 1});
    return code;
}

std::vector<insn> mem_chase_listing(conv a, const std::string& name, const std::string& op)
{
    std::vector<insn> code = mem_entry(a, false);
    const int top = length_of(code);
    // A round is 256 steps. Each step loads from [rdx] and moves the value back into edx, the next
    // address.
    for (int step = 0; step < 256; ++step) {
        code.push_back({op + " xmm0," + memory(op, "rdx", 0), 4});
        code.push_back({"movd edx,xmm0", 4});
    }
    append(code, loop_end(a, name, top));
    append(code, mem_exit(256));
    code.push_back({"ret", 1});
    return code;
}
