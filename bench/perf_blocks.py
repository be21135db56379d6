#!/usr/bin/env python3
"""Time per translated block, from one `perf record` run of the product (software clock samples).

Where callgrind counts host instructions, this counts where the time goes: a load waiting on
memory or a mispredicted branch shows as samples on the host instructions that follow it. Run
the product under perf with the block dump on, in the same run, so that the addresses agree:

  CORVANE_DBG_MORPH=2 perf record -e cpu-clock -F 20000 -o /tmp/perf.data \\
      build/bin/riscvZLKsim --variant RV64GC --program build/bench/qsort.rv64.elf > /tmp/dump.txt
  bench/perf_blocks.py /tmp/perf.data /tmp/dump.txt              # the blocks, most costly first
  bench/perf_blocks.py /tmp/perf.data /tmp/dump.txt 0x55ce277aee58   # one block, per instruction

The report has the layout of cg_blocks.py, with samples in place of instructions.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cg_blocks  # noqa: E402


def read_samples(path):
    """Samples taken at each host address."""
    out = subprocess.run(['perf', 'script', '-i', path, '-F', 'ip'], capture_output=True,
                         text=True, check=True).stdout
    samples = {}
    for word in out.split():
        address = int(word, 16)
        samples[address] = samples.get(address, 0) + 1
    return samples


if __name__ == '__main__':
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    cg_blocks.read_costs = read_samples
    sys.exit(cg_blocks.main())
