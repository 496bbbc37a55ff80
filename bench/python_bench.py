#!/usr/bin/python3
# Times the Python module, for the README's figures (run each under a
# whole-process timer several times and quote medians):
#   python_bench.py many JOBS [CLIPS] [SECONDS]   renders of CLIPS clips of SECONDS s (default 100
#                                                 of 10) through a 3-operator chain, JOBS at once;
#                                                 prints renders per second of the renders alone and
#                                                 the processor time they took (every thread)
#   python_bench.py file IN OUT [TIMES]           IN through the same chain into OUT, as
#                                                 `fxhost render IN OUT` + CHAIN_WORDS does, TIMES
#                                                 times (default 1; 0: only the imports)
#   python_bench.py words                         CHAIN_WORDS
# With AUDIO_OPERATORS_BUILD=BUILD, the module of that build.
import os
import sys
import time

import numpy as np

if os.environ.get("AUDIO_OPERATORS_BUILD"):
    sys.path.insert(0, os.path.join(os.environ["AUDIO_OPERATORS_BUILD"], "python"))
import audio_operators as ao  # noqa: E402

CHAIN = [("tapline", {"mix": "60%", "delay": "0.3s"}), ("Hall", {"room_type": "Canyon", "intensity": 70}),
         ("squeezer", {"amount": -60})]
# The same chain on fxhost's command line.
CHAIN_WORDS = "tapline --set mix=60% --set delay=0.3s + Hall --set room_type=Canyon --set intensity=70 " \
              "+ squeezer --set amount=-60"


def clips(count, seconds, rate=48000):
    """A sweep under noise, different in each clip."""
    rng = np.random.default_rng(1)
    t = np.arange(int(rate * seconds)) / rate
    for k in range(count):
        sweep = np.sin(2 * np.pi * (110 + 30 * k + 200 * t) * t)
        noise = rng.standard_normal((t.size, 2)) * 0.15
        yield (np.clip((0.5 * sweep[:, None] + noise) * 32768, -32768, 32767).astype(np.int16), rate)


if sys.argv[1] == "many":
    jobs = int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    inputs = list(clips(count, seconds))
    chain = ao.Chain(CHAIN)
    start, processor = time.perf_counter(), time.process_time()
    ao.render_many(inputs, chain, jobs=jobs)
    elapsed, processor = time.perf_counter() - start, time.process_time() - processor
    print(f"jobs {jobs}: {count} renders of {seconds:g} s in {elapsed:.3f} s, {count / elapsed:.2f} renders/s, "
          f"processor time {processor:.3f} s")
elif sys.argv[1] == "file":
    for _ in range(int(sys.argv[4]) if len(sys.argv) > 4 else 1):
        samples, rate = ao.read(sys.argv[2])
        ao.write(sys.argv[3], ao.Chain(CHAIN).render(samples, rate), rate)
elif sys.argv[1] == "words":
    print(CHAIN_WORDS)
