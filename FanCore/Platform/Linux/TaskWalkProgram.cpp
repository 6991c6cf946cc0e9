#include "FanCore/Platform/Linux/TaskWalkProgram.h"

#include <cstddef>

namespace platform::walk {

namespace {

static_assert(sizeof(Entry) == 40 && offsetof(Result, entries) == 8);

// PF_KTHREAD in the kernel's include/linux/sched.h: bit 21 of the flags.
constexpr int32_t kernelThreadBit = 21;
// BPF_TASK_ITER_ALL_THREADS in kernel/bpf/task_iter.c: every thread, those
// of one process one after the other, its leader first.
constexpr int32_t allThreads = 1;
// The iterator's state, on the program's stack.
constexpr int16_t iterator = -24;

// A program with forward jumps to labels, patched when it is finished.
class Assembler {
  public:
    using Label = size_t;

    void put(uint8_t code, uint8_t dst, uint8_t src, int16_t off, int32_t imm) {
        bpf_insn insn{};
        insn.code = code;
        insn.dst_reg = dst & 0xf;
        insn.src_reg = src & 0xf;
        insn.off = off;
        insn.imm = imm;
        code_.push_back(insn);
    }

    Label label() {
        labels_.push_back(SIZE_MAX);
        return labels_.size() - 1;
    }
    void bind(Label label) { labels_[label] = code_.size(); }

    // Jumps to `to` when `dst` compares by `op` with `imm`; with registers,
    // with `src`.
    void jump(uint8_t op, uint8_t dst, int32_t imm, Label to) {
        fixups_.push_back({code_.size(), to});
        put(BPF_JMP | op | BPF_K, dst, 0, 0, imm);
    }
    void jumpIfRegisters(uint8_t op, uint8_t dst, uint8_t src, Label to) {
        fixups_.push_back({code_.size(), to});
        put(BPF_JMP | op | BPF_X, dst, src, 0, 0);
    }
    void go(Label to) { jump(BPF_JA, 0, 0, to); }

    std::vector<bpf_insn> finish() {
        for (const auto& [at, label] : fixups_)
            code_[at].off = static_cast<int16_t>(static_cast<ptrdiff_t>(labels_[label]) -
                                                 static_cast<ptrdiff_t>(at) - 1);
        return std::move(code_);
    }

  private:
    struct Fixup {
        size_t at;
        Label label;
    };
    std::vector<bpf_insn> code_;
    std::vector<size_t> labels_;
    std::vector<Fixup> fixups_;
};

// The registers: arguments r1-r5 and the result r0 change at every call;
// r6-r9 keep their values across calls; r10 is the stack frame.
enum : uint8_t { r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, fp };

// dst = dst `op` imm, on all 64 bits (BPF_MOV: dst = imm).
void alu(Assembler& a, uint8_t op, uint8_t dst, int32_t imm) {
    a.put(BPF_ALU64 | op | BPF_K, dst, 0, 0, imm);
}
// dst = dst `op` src, on all 64 bits (BPF_MOV: dst = src).
void aluRegister(Assembler& a, uint8_t op, uint8_t dst, uint8_t src) {
    a.put(BPF_ALU64 | op | BPF_X, dst, src, 0, 0);
}
// dst = *(size *)(src + off)
void load(Assembler& a, uint8_t size, uint8_t dst, uint8_t src, uint32_t off) {
    a.put(BPF_LDX | size | BPF_MEM, dst, src, static_cast<int16_t>(off), 0);
}
// *(size *)(dst + off) = src
void store(Assembler& a, uint8_t size, uint8_t dst, int16_t off, uint8_t src) {
    a.put(BPF_STX | size | BPF_MEM, dst, src, off, 0);
}
void call(Assembler& a, uint32_t kernelFunction) {
    a.put(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_KFUNC_CALL, 0, static_cast<int32_t>(kernelFunction));
}
// dst = the address of the map's value.
void mapValue(Assembler& a, uint8_t dst, int map) {
    a.put(BPF_LD | BPF_DW | BPF_IMM, dst, BPF_PSEUDO_MAP_VALUE, 0, map);
    a.put(0, 0, 0, 0, 0); // the second half: offset 0 in the value
}
// r1 = the iterator's address.
void iteratorArgument(Assembler& a) {
    aluRegister(a, BPF_MOV, r1, fp);
    alu(a, BPF_ADD, r1, iterator);
}

// index = the address of entry `index` of the result (r6), less the
// result's header, which entryAt adds.
void entryAddress(Assembler& a, uint8_t index) {
    alu(a, BPF_MUL, index, sizeof(Entry));
    aluRegister(a, BPF_ADD, index, r6);
}

constexpr int16_t entryAt(size_t member) {
    return static_cast<int16_t>(offsetof(Result, entries) + member);
}

} // namespace

std::optional<Layout> layoutOf(const char* typesPath) {
    std::optional<KernelTypes> types = KernelTypes::read(
        typesPath, {"task_struct", "sched_entity", "signal_struct", "seqcount_spinlock", "seqcount",
                    "bpf_rcu_read_lock", "bpf_rcu_read_unlock", "bpf_iter_task_new",
                    "bpf_iter_task_next", "bpf_iter_task_destroy"});
    if (!types) return std::nullopt;
    const auto se = types->memberOffset("task_struct", "se");
    const auto runtime = types->memberOffset("sched_entity", "sum_exec_runtime");
    const auto flags = types->memberOffset("task_struct", "flags");
    const auto tgid = types->memberOffset("task_struct", "tgid");
    const auto signal = types->memberOffset("task_struct", "signal");
    const auto exited = types->memberOffset("signal_struct", "sum_sched_runtime");
    // The sequence leads a seqlock, inside its seqcount_spinlock and seqcount.
    const auto exits = types->memberOffset("signal_struct", "stats_lock");
    const auto counted = types->memberOffset("seqcount_spinlock", "seqcount");
    const auto sequence = types->memberOffset("seqcount", "sequence");
    const auto start = types->memberOffset("task_struct", "start_boottime");
    const auto name = types->memberOffset("task_struct", "comm");
    const auto lock = types->functionId("bpf_rcu_read_lock");
    const auto unlock = types->functionId("bpf_rcu_read_unlock");
    const auto iterNew = types->functionId("bpf_iter_task_new");
    const auto iterNext = types->functionId("bpf_iter_task_next");
    const auto iterDestroy = types->functionId("bpf_iter_task_destroy");
    if (!se || !runtime || !flags || !tgid || !signal || !exited || !exits || counted != 0u ||
        sequence != 0u || !start || !name || !lock || !unlock || !iterNew || !iterNext ||
        !iterDestroy)
        return std::nullopt;
    // Offsets past what an instruction holds belong to no kernel built so far.
    for (const uint32_t offset :
         {*se + *runtime, *flags, *tgid, *signal, *exited, *exits, *start, *name})
        if (offset > INT16_MAX - 8) return std::nullopt;
    return Layout{*flags, *tgid, *se + *runtime, *signal,  *exited,   *exits,      *start,
                  *name,  *lock, *unlock,        *iterNew, *iterNext, *iterDestroy};
}

namespace {

// Marks the last entry unsettled when a thread of its process may have
// ended while the walk went through them: the process's exit sequence (r9
// its signal struct) is not the one read at its leader (r8), or was odd
// there, an exit under way. Changes r3-r5.
void settleLast(Assembler& a, const Layout& layout) {
    const auto mark = a.label(), settled = a.label();
    a.jump(BPF_JEQ, r7, -1, settled); // no entry yet
    load(a, BPF_W, r4, r9, layout.exits);
    a.jumpIfRegisters(BPF_JNE, r4, r8, mark);
    aluRegister(a, BPF_MOV, r5, r8);
    alu(a, BPF_AND, r5, 1);
    a.jump(BPF_JEQ, r5, 0, settled);
    a.bind(mark);
    load(a, BPF_W, r3, r6, 0); // count
    a.jump(BPF_JEQ, r3, 0, settled);
    alu(a, BPF_ADD, r3, -1);
    a.jump(BPF_JGE, r3, static_cast<int32_t>(maxProcesses), settled);
    entryAddress(a, r3);
    load(a, BPF_W, r4, r3, entryAt(offsetof(Entry, flags)));
    alu(a, BPF_OR, r4, unsettled);
    store(a, BPF_W, r3, entryAt(offsetof(Entry, flags)), r4);
    a.bind(settled);
}

} // namespace

// In C, with `result` the map's value:
//
//     result.count = result.truncated = 0;
//     rcu_read_lock();
//     for each thread t, those of a process together, its leader first:
//         if t is of the process of the last entry:
//             entry[count - 1].cpu += t->se.sum_exec_runtime;
//         else if count == maxProcesses:
//             result.truncated = 1; stop;
//         else:
//             if the last entry's exit sequence moved: mark it unsettled;
//             entry[count] = {t->tgid, kernel thread?, t->signal->sum_sched_runtime
//                             + t->se.sum_exec_runtime, t->start_boottime, t->comm};
//             count += 1;
//     if the last entry's exit sequence moved: mark it unsettled;
//     rcu_read_unlock();
//
// A thread's exit adds its time to the process's count of ended threads
// and takes it off the list in one step, under the count's seqlock: the
// kernel's own reading retries when the sequence moved, the walk marks the
// entry so that its process is read again on its own.
//
// The count is read back from the map at every step, so that the verifier
// sees a bounded index rather than following a counter around the loop.
std::vector<bpf_insn> program(const Layout& layout, int map) {
    Assembler a;
    const auto loop = a.label(), fresh = a.label(), room = a.label(), done = a.label();
    // r6: the result; r7: the last entry's process, r8 the exit sequence
    // read at its leader, r9 its signal struct; r0: the thread at hand.
    mapValue(a, r6, map);
    alu(a, BPF_MOV, r1, 0);
    store(a, BPF_DW, r6, 0, r1); // count and truncated
    call(a, layout.rcuLock);
    iteratorArgument(a);
    alu(a, BPF_MOV, r2, 0);
    alu(a, BPF_MOV, r3, allThreads);
    call(a, layout.iterNew);
    alu(a, BPF_MOV, r7, -1); // no process's id

    a.bind(loop);
    iteratorArgument(a);
    call(a, layout.iterNext);
    a.jump(BPF_JEQ, r0, 0, done);
    load(a, BPF_W, r2, r0, layout.tgid);
    load(a, BPF_W, r1, r6, 0); // count
    a.jumpIfRegisters(BPF_JNE, r2, r7, fresh);

    // A further thread of the last entry's process.
    a.jump(BPF_JEQ, r1, 0, loop);
    alu(a, BPF_ADD, r1, -1);
    a.jump(BPF_JGE, r1, static_cast<int32_t>(maxProcesses), loop);
    entryAddress(a, r1);
    load(a, BPF_DW, r3, r0, layout.runtime);
    load(a, BPF_DW, r4, r1, entryAt(offsetof(Entry, cpuNs)));
    aluRegister(a, BPF_ADD, r4, r3);
    store(a, BPF_DW, r1, entryAt(offsetof(Entry, cpuNs)), r4);
    a.go(loop);

    a.bind(fresh); // the leader of the next process
    settleLast(a, layout);
    a.jump(BPF_JLT, r1, static_cast<int32_t>(maxProcesses), room);
    alu(a, BPF_MOV, r1, 1);
    store(a, BPF_W, r6, offsetof(Result, truncated), r1);
    a.go(done);

    a.bind(room); // r3: the new entry, less the result's header
    aluRegister(a, BPF_MOV, r7, r2);
    aluRegister(a, BPF_MOV, r3, r1);
    entryAddress(a, r3);
    store(a, BPF_W, r3, entryAt(offsetof(Entry, pid)), r2);
    load(a, BPF_W, r4, r0, layout.flags);
    alu(a, BPF_RSH, r4, kernelThreadBit);
    alu(a, BPF_AND, r4, kernelThread);
    store(a, BPF_W, r3, entryAt(offsetof(Entry, flags)), r4);
    load(a, BPF_DW, r9, r0, layout.signal);
    load(a, BPF_W, r8, r9, layout.exits);
    load(a, BPF_DW, r4, r9, layout.exitedTime);
    load(a, BPF_DW, r5, r0, layout.runtime);
    aluRegister(a, BPF_ADD, r4, r5);
    store(a, BPF_DW, r3, entryAt(offsetof(Entry, cpuNs)), r4);
    load(a, BPF_DW, r4, r0, layout.start);
    store(a, BPF_DW, r3, entryAt(offsetof(Entry, startNs)), r4);
    load(a, BPF_DW, r4, r0, layout.name);
    store(a, BPF_DW, r3, entryAt(offsetof(Entry, name)), r4);
    load(a, BPF_DW, r4, r0, layout.name + 8);
    store(a, BPF_DW, r3, entryAt(offsetof(Entry, name) + 8), r4);
    alu(a, BPF_ADD, r1, 1);
    store(a, BPF_W, r6, offsetof(Result, count), r1);
    a.go(loop);

    a.bind(done);
    settleLast(a, layout);
    iteratorArgument(a);
    call(a, layout.iterDestroy);
    call(a, layout.rcuUnlock);
    alu(a, BPF_MOV, r0, 0);
    a.put(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
    return a.finish();
}

} // namespace platform::walk
