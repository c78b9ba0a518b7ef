#!/usr/bin/env bash
# Packs the static Linux executables into one OCI image archive: an OCI image layout whose
# index.json names one image index, pwmill:<version>, with an image per platform. Each image is a
# single layer holding /pwmill and the /LICENSE its copies must carry, run as the numeric user
# nobody (65534:65534) with /pwmill as its entrypoint: no shell, no C library, nothing else.
# Run by packaging/make-dist.sh, from the top of the source tree, as:
#   make-image.sh RELEASE_BUILD_FOLDER WORK_FOLDER ARCHIVE TARGET=ARCHITECTURE[/VARIANT]...
# where each TARGET's static executable is in RELEASE_BUILD_FOLDER/TARGET, for linux/ARCHITECTURE
# (OCI's names, as Go's), of that processor's VARIANT where it has variants (arm/v7).
# Environment: SOURCE_DATE_EPOCH, PWMILL_VERSION, PWMILL_REVISION (the commit), PWMILL_SUMMARY.
#
# umoci builds each image (layer, configuration, manifest); GNU tar makes the layer and the
# archive as make-dist.sh makes the tarballs, so the same builds give the same bytes.
set -euo pipefail
builds=$1
work=$2
archive=$3
shift 3
epoch=$SOURCE_DATE_EPOCH
version=$PWMILL_VERSION
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
user=65534:65534

fail() {
  echo "make-image: $*" >&2
  exit 1
}
for tool in umoci jq; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian package $tool)"
done
[[ $PWMILL_REVISION =~ ^[0-9a-f]{40}$ ]] || fail "PWMILL_REVISION is no commit: '$PWMILL_REVISION'"

# The same annotations on the index, on each image's manifest, and as labels of each image's
# configuration (which is what `docker inspect` and `podman inspect` show).
annotations=(
  "org.opencontainers.image.title=pwmill"
  "org.opencontainers.image.description=$PWMILL_SUMMARY"
  "org.opencontainers.image.version=$version"
  "org.opencontainers.image.revision=$PWMILL_REVISION"
  "org.opencontainers.image.created=$created"
  "org.opencontainers.image.licenses=ISC"
)

# tar_of FOLDER ARCHIVE ENTRY...: fixed owners, times and order, whatever the umask and clock.
tar_of() {
  local folder=$1 output=$2
  shift 2
  find "$folder" -type d -exec chmod 0755 {} +
  find "$folder" -exec touch --no-dereference --date="@$epoch" {} +
  (cd "$folder" && LC_ALL=C tar --create --format=ustar --sort=name --owner=0 --group=0 \
    --numeric-owner --mtime="@$epoch" --file=- "$@") >"$output"
}

rm -rf "$work"
mkdir -p "$work"
layout=$work/layout
umoci init --layout "$layout"
declare -A architectures=() variants=()
targets=()
for image in "$@"; do
  [[ $image =~ ^([a-z0-9-]+)=([a-z0-9]+)(/([a-z0-9]+))?$ ]] || fail "'$image' is no TARGET=ARCHITECTURE[/VARIANT]"
  targets+=("${BASH_REMATCH[1]}")
  architectures[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  variants[${BASH_REMATCH[1]}]=${BASH_REMATCH[4]}
done
for target in "${targets[@]}"; do
  platform=linux/${architectures[$target]}${variants[$target]:+/${variants[$target]}}
  root=$work/$target
  mkdir -p "$root"
  cp "$builds/$target/pwmill" "$root/pwmill"
  cp LICENSE "$root/LICENSE"
  chmod 0755 "$root/pwmill"
  chmod 0644 "$root/LICENSE"
  tar_of "$root" "$work/$target.layer.tar" LICENSE pwmill

  image=$layout:$target
  umoci new --image "$image"
  umoci raw add-layer --image "$image" --history.created "$created" \
    --history.created_by "pwmill release: /pwmill, the static executable for $platform, and /LICENSE" \
    "$work/$target.layer.tar"
  settings=(--no-history --created "$created" --os linux --architecture "${architectures[$target]}"
    --config.entrypoint /pwmill --config.user "$user")
  for annotation in "${annotations[@]}"; do
    settings+=(--config.label "$annotation" --manifest.annotation "$annotation")
  done
  umoci config --image "$image" "${settings[@]}"
done
# Every intermediate manifest and configuration goes; what the tags name stays.
umoci gc --layout "$layout"

# blob FILE: moves FILE into the layout under its digest, and prints its digest and size as JSON.
blob() {
  local digest size
  digest=$(sha256sum "$1" | cut -d' ' -f1)
  size=$(stat -c %s "$1")
  mv "$1" "$layout/blobs/sha256/$digest"
  jq -n -c --arg digest "sha256:$digest" --argjson size "$size" '{$digest, $size}'
}

# The image index and the layout's index.json are written here, as no tool of Debian 12 writes
# them: umoci 0.4.7 makes image manifests only, skopeo 1.9 copies an index but cannot compose one,
# and buildah 1.28 composes one only inside a container storage, without annotations of the index
# itself and with nothing but the ref.name annotation in the layout's index.json.
labels=$(printf '%s\n' "${annotations[@]}" | jq -R 'capture("^(?<key>[^=]+)=(?<value>.*)$")' | jq -s from_entries)
# The index's platform names the variant too: what a runtime on such a processor picks by. (umoci
# 0.4.7 cannot write it into the image's configuration, where it is optional.)
for target in "${targets[@]}"; do
  jq -c --arg target "$target" --arg architecture "${architectures[$target]}" --arg variant "${variants[$target]}" '
    .manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $target)
    | {mediaType, digest, size, platform: ({architecture: $architecture, os: "linux"}
      + if $variant == "" then {} else {variant: $variant} end)}' \
    "$layout/index.json"
done | jq -s -c --argjson annotations "$labels" '{schemaVersion: 2,
  mediaType: "application/vnd.oci.image.index.v1+json", manifests: ., annotations: $annotations}' >"$work/index"
(($(jq '.manifests | length' "$work/index") == $#)) || fail "umoci tagged no image for some target"
index=$(blob "$work/index")
# Named as `docker save` names an image, so that podman, containerd and Docker all load it as
# pwmill:<version>.
jq -n -c --argjson index "$index" --arg version "$version" '{schemaVersion: 2,
  mediaType: "application/vnd.oci.image.index.v1+json",
  manifests: [{mediaType: "application/vnd.oci.image.index.v1+json"} + $index
    + {annotations: {"io.containerd.image.name": "docker.io/library/pwmill:\($version)",
                     "org.opencontainers.image.ref.name": $version}}]}' >"$layout/index.json"

find "$layout" -type f -exec chmod 0644 {} +
tar_of "$layout" "$archive" oci-layout index.json blobs
