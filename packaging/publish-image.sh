#!/usr/bin/env bash
# Publishes the release's container image where container users fetch images: every platform of
# the OCI image archive pushed to a registry the maintainer names, tagged with the release's
# version, and signed with the release key (OpenPGP simple signing, which podman and skopeo check
# against a signedBy rule of policy.json): the index and each platform's image, whose signature
# podman checks as it pulls the image of its platform. An oci-archive cannot carry such
# signatures, so they are made here, as the image reaches the registry: skopeo writes them to a
# lookaside folder, which the maintainer then serves over the web at the address users give in
# their registries.d.
#
# Usage: publish-image.sh ARCHIVE REPOSITORY SIGNATURES [SKOPEO COPY OPTION...]
#   ARCHIVE     the release's dist/pwmill-<version>-oci.tar
#   REPOSITORY  where in a registry: host[:port]/path (registry.example.org/pwmill)
#   SIGNATURES  the lookaside folder the signature is written to, under <path>@sha256=<digest>/
# Environment: PWMILL_SIGNING_KEY, the release key's fingerprint, whose secret key is in the
# GnuPG home (GNUPGHOME or ~/.gnupg).
set -euo pipefail
archive=$1
repository=$2
signatures=$3
shift 3
key=${PWMILL_SIGNING_KEY:?the fingerprint of the release key}

fail() {
  echo "publish-image: $*" >&2
  exit 1
}
[[ $repository =~ ^[a-z0-9.-]+(:[0-9]+)?/[a-z0-9._/-]+$ ]] || fail "no registry/path: $repository"
# The tag is the version the archive names its image by.
tag=$(tar -xOf "$archive" index.json | jq -r '.manifests[0].annotations["org.opencontainers.image.ref.name"]')
[[ $tag =~ ^[0-9A-Za-z._-]+$ ]] || fail "$archive names no image version: $tag"

# skopeo learns where to write the signature from a registries.d of its own.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$signatures"
printf 'docker:\n  %s:\n    lookaside-staging: file://%s\n' "$repository" "$(realpath "$signatures")" \
  >"$folder/pwmill.yaml"
skopeo --registries.d "$folder" copy -q --all --sign-by "$key" "$@" "oci-archive:$archive" \
  "docker://$repository:$tag" || fail "skopeo could not push $archive to $repository:$tag"
echo "publish-image: $repository:$tag, its signature in $signatures"
