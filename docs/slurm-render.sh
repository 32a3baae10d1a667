#!/bin/bash
# One task of a Slurm array job: part $SLURM_ARRAY_TASK_ID of N of GRID's picture.
#   sbatch --array=1-N slurm-render.sh N GRID OUTPUT [colourfield options]
# OUTPUT names each part's file, %a standing for the task's number as in sbatch's own
# --output. Give every task the same options, --range among them; the task draws on as
# many threads as it has CPUs (sbatch --cpus-per-task). Rerun a failed task K alone with
# --array=K and the same arguments.
#SBATCH --job-name=colourfield
#SBATCH --cpus-per-task=2
set -eu
if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=1-N slurm-render.sh N GRID OUTPUT [colourfield options]" >&2
  exit 2
fi
task=${SLURM_ARRAY_TASK_ID:?"not a task of an array job: submit with sbatch --array=1-N"}
parts=$1 grid=$2 output=$3
shift 3
exec colourfield --render "$grid" --part "$task/$parts" --output "${output//%a/$task}" \
  --threads "${SLURM_CPUS_PER_TASK:-1}" --quiet "$@"
