#!/usr/bin/env bash
# OCR side by side with OCRmyPDF on scans made from real corpus pages (see bench/ocr.py).
#
#   bench/ocr.sh [BINARY]        JOBS=4 by default; KEEP=1 keeps the scans and outputs
exec /usr/bin/python3 "$(dirname "$0")/ocr.py" "$@"
