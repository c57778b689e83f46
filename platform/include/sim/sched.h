// Control of the scheduler simulation for tests and tools: scripted tasks,
// direct utilisation overrides, and the per-CPU and per-task accounting.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct task_struct;

namespace sim {

struct task_script;

// One step of a task's behaviour. Run amounts are work at full capacity:
// on a CPU of capacity c at frequency scale f the step takes
// ns * 1024 / (c * f / 1024) of that CPU's time.
struct task_step {
	enum kind_t {
		RUN,        // run for ns
		SLEEP,      // block for ns (interruptible sleep, timer wake-up)
		IOWAIT,     // block for ns counted as waiting for I/O
		WAKE,       // wake task `target` (or the live task named `name`); a wake-up
		            // that finds it awake is kept for its next WAIT
		WAIT,       // block until woken (at once when a wake-up is kept)
		FORK,       // fork a child named `name` running `child`
		EXEC,       // exec: the platform may move the task (sched_exec)
		AFFINITY,   // set the allowed CPUs to `mask`
		GROUP,      // move to the cpu cgroup named `name`
		NICE,       // set nice to `value`
		LOOP,       // restart at step 0, `value` more times (-1: for ever)
		EXIT,       // exit
		SPIN,       // spin for ns of CPU time with preemption off: no scheduling point until it ends
	} kind;
	uint64_t ns = 0;
	task_struct *target = nullptr;
	std::string name;
	uint32_t mask = 0;
	int value = 0;
	std::shared_ptr<task_script> child;
};

struct task_script {
	std::vector<task_step> steps;
};

// Fluent builder: sim::script().run(2ms).sleep(8ms).loop()
class script {
public:
	script &run(uint64_t ns);
	script &spin(uint64_t ns);
	script &sleep(uint64_t ns);
	script &iowait(uint64_t ns);
	script &wake(task_struct *target);
	script &wake(const std::string &comm);  // the first live scripted task of that name, found when run
	script &wait();
	script &fork(const std::string &name, const script &child);
	script &exec();
	script &affinity(uint32_t mask);
	script &group(const std::string &name);
	script &nice(int value);
	script &loop(int times = -1);
	script &exit();
	std::shared_ptr<task_script> build() const;

private:
	std::shared_ptr<task_script> s_ = std::make_shared<task_script>();
};

struct spawn_opts {
	int cpu = -1;            // CPU it was created on (its first wake-up's prev CPU); -1: 0
	int policy = 0;          // SCHED_NORMAL, SCHED_FIFO, SCHED_RR, SCHED_IDLE, ...
	int nice = 0;            // fair tasks
	int rt_priority = 0;     // FIFO/RR: 1..99
	uint32_t cpus = 0;       // allowed CPUs; 0: all possible
	std::string group;       // cpu cgroup; empty: root
	bool kthread = false;    // PF_KTHREAD
	bool wq_worker = false;  // PF_WQ_WORKER
	bool start = true;       // wake it at once (wake_up_new_task)
};

// Creates a task that runs the script, forked from the CPU's current task.
task_struct *spawn(const std::string &comm, const script &s, const spawn_opts &opts = {});
// The task with that pid, or nullptr.
task_struct *sched_task(int pid);

// PELT overrides: with PELT frozen no average changes by itself, so values
// set here stay until the next set (or until PELT is thawed).
void sched_freeze_pelt(bool frozen);
void sched_set_task_util(task_struct *p, unsigned long util_avg, unsigned int ewma = 0, unsigned int enqueued = 0);
void sched_set_cpu_util(int cpu, unsigned long cfs_util, unsigned int util_est_enqueued = 0,
			unsigned long rt_util = 0, unsigned long dl_util = 0, unsigned long irq_util = 0);

// Runs a CPU's pending scheduling point now (what an IPI would do).
void sched_kick(int cpu);

struct cpu_stats {
	uint64_t busy_ns;       // time a task other than idle ran
	uint64_t nr_switches;
	unsigned int nr_running;
};
cpu_stats sched_cpu_stats(int cpu);

struct task_stats {
	uint64_t run_ns;        // time on a CPU
	uint64_t wait_ns;       // time runnable but waiting for a CPU
	uint64_t nr_migrations;
	uint64_t nr_wakeups;
	int cpu;
	bool queued;
	bool exited;
	uint64_t start_ns;      // created
	uint64_t exit_ns;       // its script ended (0 while alive)
};
task_stats sched_task_stats(task_struct *p);
// Every scripted task in creation order (spawned and forked), exited ones too.
std::vector<task_struct *> sched_tasks();

// Task moves between CPUs since boot, by what moved them.
enum migration_cause {
	MIGRATE_WAKEUP,   // wake-up placement
	MIGRATE_BALANCE,  // load balance and newidle pulls
	MIGRATE_CPU_STOP, // CPU-stop work: exec, affinity, active balance, the extension's pushes
	MIGRATE_RT_PUSH,  // RT push
	MIGRATE_OTHER,
	MIGRATE_NR_CAUSES,
};
const char *migration_cause_name(int cause);
std::vector<uint64_t> sched_migrations();

} // namespace sim
