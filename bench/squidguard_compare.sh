#!/usr/bin/env bash
# Whole-process time of `urlskip check` on 1,000,000 URL lines against squidGuard's on the same
# lines and the same 1,000,000 domains (its -C compiled domain list, the lines as redirector
# input on standard input). squidGuard serves only as a timing reference here.
#
#   bench/squidguard_compare.sh BUILD_DIR [--install] [--rounds N] [--lines N]
#
# BUILD_DIR is a release build folder (with bin/urlskip and bin/liburlskip.so). --install
# installs squidGuard through scripts/setup.sh first (as root); without it the script stops
# when squidGuard is missing. Nothing in the test command runs this script.
#
# Reported: the median of N rounds (default 5) of each program, in seconds, the ratio of the
# medians and the median of the rounds' own ratios urlskip / squidGuard (goal: at most 0.15),
# for two line streams: hosts drawn uniformly from the domains, and hosts drawn with Zipf
# (s = 1) popularity as proxy traffic has them. The two programs run alternately in each round,
# so both see the same neighbours on a shared machine. urlskip check shows its default table
# (one row per URL), squidGuard writes its redirector answers; both go to /dev/null.
set -euo pipefail

build=${1:?usage: bench/squidguard_compare.sh BUILD_DIR [--install] [--rounds N] [--lines N]}
shift
install=0
rounds=5
lines=1000000
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --rounds) rounds=$2; shift ;;
    --lines) lines=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$install" = 1 ]; then URLSKIP_SETUP_SQUIDGUARD=1 bash "$here/scripts/setup.sh"; fi
if ! command -v squidGuard > /dev/null; then
  echo "squidGuard is not installed: run with --install (installs it through scripts/setup.sh)" >&2
  exit 1
fi
urlskip="$build/bin/urlskip"
[ -x "$urlskip" ] || { echo "no $urlskip" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The domains, the database input, and the two line streams, reproducibly.
python3 - "$work" "$lines" <<'EOF'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
random.seed(5)
suffixes = ["com", "net", "org", "de", "co.uk", "io", "ru", "jp", "fr"]
letters = "abcdefghijklmnopqrstuvwxyz0123456789"
names = set()
while len(names) < 1000000:
    label = random.choice(letters[:26]) + "".join(random.choice(letters) for _ in range(random.randint(3, 13)))
    names.add(label + "." + random.choice(suffixes))
names = sorted(names)
with open(f"{work}/domains", "w") as out:
    out.writelines(n + "\n" for n in names)
with open(f"{work}/input.txt", "w") as out:
    out.writelines(f"{n}\t{random.randint(0, 90)}\n" for n in names)
ranked = names[:]
random.shuffle(ranked)
weights = [1.0 / (i + 1) for i in range(len(ranked))]
for name, picks in (("uniform", random.choices(names, k=count)),
                    ("zipf", random.choices(ranked, weights=weights, k=count))):
    urls = ["http://" + ("www." if random.random() < 0.3 else "") + n + "/path/index.html" for n in picks]
    with open(f"{work}/{name}.urls", "w") as out:
        out.writelines(u + "\n" for u in urls)
    with open(f"{work}/{name}.lines", "w") as out:
        out.writelines(u + " 127.0.0.1/- - GET\n" for u in urls)
EOF

mkdir -p "$work/data" "$work/sg/db/blocked" "$work/sg/log"
"$urlskip" db build "$work/input.txt" -o "$work/data/prsm.db" > /dev/null
cp "$work/domains" "$work/sg/db/blocked/domains"
cat > "$work/sg/squidGuard.conf" <<EOF
dbhome $work/sg/db
logdir $work/sg/log
dest blocked {
  domainlist blocked/domains
}
acl {
  default {
    pass !blocked all
    redirect http://127.0.0.1/blocked
  }
}
EOF
squidGuard -c "$work/sg/squidGuard.conf" -C all > /dev/null 2>&1

seconds() {  # runs "$@" with stdin from $input, prints the wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" < "$input" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for stream in uniform zipf; do
  ours=()
  theirs=()
  ratios=()
  for ((round = 0; round < rounds; ++round)); do
    input="$work/$stream.urls"
    ours+=("$(seconds "$urlskip" check --data "$work/data")")
    input="$work/$stream.lines"
    theirs+=("$(seconds squidGuard -c "$work/sg/squidGuard.conf")")
    ratios+=("$(echo "${ours[-1]} / ${theirs[-1]}" | bc -l)")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  r=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-8s %d lines: urlskip check %.3f s, squidGuard %.3f s: ratio %.3f, paired %.3f' \
    "$stream" "$lines" "$a" "$b" "$(echo "$a / $b" | bc -l)" "$r"
  echo " (goal <= 0.15)"
  echo "  rounds urlskip: ${ours[*]}"
  echo "  rounds squidGuard: ${theirs[*]}"
done
