#!/usr/bin/env bash
# Kept for old habits: the batch benchmark runs through bench/run (see
# `bench/run --list`); the arguments go to bench_batch_demo.
exec "$(dirname "$0")/../run" batch "$@"
