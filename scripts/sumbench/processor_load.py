"""What else ran on the processors a measurement took: their busy time from
/proc/stat beyond this command's own (its children's included), and the
hypervisor's steal, as a share of their time."""
import os
import resource


def cpu_times(cpus):
    """(busy, steal) seconds of the processors `cpus` together since boot,
    from /proc/stat; None where it cannot be read."""
    wanted = {f"cpu{cpu}" for cpu in cpus}
    busy = steal = 0.0
    found = 0
    try:
        with open("/proc/stat", encoding="ascii") as stat:
            for row in stat:
                fields = row.split()
                if fields and fields[0] in wanted:
                    user, nice, system, _, _, irq, softirq, stolen = map(int, fields[1:9])
                    busy += user + nice + system + irq + softirq
                    steal += stolen
                    found += 1
    except (OSError, ValueError):
        return None
    if found != len(wanted):
        return None
    tick = os.sysconf("SC_CLK_TCK")
    return busy / tick, steal / tick


def own_seconds():
    """The processor time of this process and its ended children."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def others_share(before, after, own, wall, processors=1):
    """Other programs' share of `processors` processors over `wall` seconds:
    their busy time less this command's own, and the steal."""
    if before is None or after is None or wall <= 0:
        return None
    busy = after[0] - before[0] - own
    return max(0.0, busy + after[1] - before[1]) / (wall * processors)
