#!/usr/bin/env python3
"""Host instructions per translated block, from one callgrind run of the product.

Run the product under callgrind with the block dump on, in the same run, so that the addresses
of the dump are those callgrind saw:

  CORVANE_DBG_MORPH=2 valgrind --tool=callgrind --dump-instr=yes --smc-check=all-non-file \\
      --callgrind-out-file=/tmp/cg.%p build/bin/riscvZLKsim --variant RV64GC \\
      --program build/bench/hash.rv64.elf > /tmp/dump.txt
  bench/cg_blocks.py /tmp/cg.<pid> /tmp/dump.txt              # the blocks, most costly first
  bench/cg_blocks.py /tmp/cg.<pid> /tmp/dump.txt 0x5259ca0    # one block, with counts

The product forks: take the largest callgrind file. A block's cost is the cost of the host
instructions from its first to its last address in the dump (its cold area included); what is
outside every block (the run-time library, the memory stubs, C code) is reported as one line.
With a host address, the block holding it is printed with the cost of each host instruction.
"""
import bisect
import re
import sys

ADDRESS = re.compile(r';\s+0x([0-9a-f]+)\s')
HEADER = re.compile(r'\*\*\*\* NEW (?:VIRTUAL|PHYSICAL) BLOCK VA=(\S+)(?: PA=\S+)? - icount (\d+)')
COST = re.compile(r'^(\+\d+|-\d+|\*|0x[0-9a-fA-F]+|\d+)\s+\S+\s+(\d+)')


def read_costs(path):
    """Instructions executed at each host address (callgrind's 'instr line' positions, with its
    relative address compression; the line after calls= is an inclusive cost and is skipped)."""
    costs = {}
    pos = 0
    skip = False
    with open(path) as f:
        for line in f:
            if line.startswith('calls='):
                skip = True
                continue
            m = COST.match(line)
            if not m:
                continue
            p = m.group(1)
            if p.startswith('0x'):
                pos = int(p, 16)
            elif p[0] in '+-':
                pos += int(p)
            elif p != '*':
                pos = int(p)
            if skip:
                skip = False
                continue
            costs[pos] = costs.get(pos, 0) + int(m.group(2))
    return costs


def read_blocks(path):
    """(first host address, last host address, header line index, name) of each dumped block."""
    blocks = []
    lines = open(path, errors='replace').read().split('\n')
    name, first, addresses = None, 0, []
    for i, line in enumerate(lines + ['**** NEW VIRTUAL BLOCK VA=end - icount 0']):
        m = HEADER.search(line)
        if m:
            if name and addresses:
                blocks.append((min(addresses), max(addresses), first, name))
            name, first, addresses = '%s ic%s' % (m.group(1), m.group(2)), i, []
            continue
        m = ADDRESS.search(line)
        if m and name:
            addresses.append(int(m.group(1), 16))
    blocks.sort()
    return blocks, lines


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    costs = read_costs(sys.argv[1])
    blocks, lines = read_blocks(sys.argv[2])
    starts = [b[0] for b in blocks]

    def holder(address):
        i = bisect.bisect_right(starts, address) - 1
        return blocks[i] if i >= 0 and address <= blocks[i][1] else None

    if len(sys.argv) > 3:
        block = holder(int(sys.argv[3], 16))
        if not block:
            print('no block holds %s' % sys.argv[3])
            return 1
        for k in range(block[2], len(lines)):
            line = lines[k]
            if k > block[2] and line.startswith('**** NEW'):
                break
            m = ADDRESS.search(line)
            count = '%12d ' % costs.get(int(m.group(1), 16), 0) if m else ' ' * 13
            print(count + line.rstrip())
        return 0
    total = sum(costs.values())
    per = {}
    outside = 0
    for address, cost in costs.items():
        block = holder(address)
        if block:
            per[block] = per.get(block, 0) + cost
        else:
            outside += cost
    print('%14d  total' % total)
    print('%14d %5.1f%%  outside translated blocks' % (outside, 100.0 * outside / max(total, 1)))
    for block, cost in sorted(per.items(), key=lambda x: -x[1])[:40]:
        print('%14d %5.1f%%  %#x %s' % (cost, 100.0 * cost / total, block[0], block[3]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
