# The container image, sourced by tests/release/check_release.sh, whose names it uses (and the
# keys of tests/release/checksums.sh): the OCI archive's layout, index and annotations, the
# archive in the tools people load it with, each platform's image unpacked and run through the
# end-to-end table, the image run by podman; and the image published to a registry served here on
# 127.0.0.1 alone (Debian's docker-registry) by packaging/publish-image.sh, which podman, with a
# policy.json that takes only images the release key signed, pulls, and refuses unsigned, with
# its manifest changed under the signature, and signed by another key.
# shellcheck shell=bash disable=SC2154 # its names are check_release.sh's, which sources it

# The container image archive. Each image is to be the static executable alone with the license
# beside it, run as nobody with the program as its entrypoint, and annotated alike on the index,
# on each manifest and as each configuration's labels.
layout=$mine/layout
image_user=65534:65534

# expected_annotations: the annotations every level of the image carries, as one JSON object.
expected_annotations() {
  jq -n -c --arg description "$summary" --arg version "$version" --arg revision "$commit" \
    --arg created "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" '{
      "org.opencontainers.image.title": "pwmill",
      "org.opencontainers.image.description": $description,
      "org.opencontainers.image.version": $version,
      "org.opencontainers.image.revision": $revision,
      "org.opencontainers.image.created": $created,
      "org.opencontainers.image.licenses": "ISC"}'
}

# described DESCRIPTOR WHAT: the path of the blob a descriptor names, when the blob is there with
# the descriptor's size (every blob's digest is checked at once, by image_layout).
described() {
  local digest size path
  digest=$(jq -r .digest <<<"$1")
  size=$(jq -r .size <<<"$1")
  path=$layout/blobs/sha256/${digest#sha256:}
  [[ $digest == sha256:* && -f $path && $(stat -c %s "$path") == "$size" ]] ||
    problem "$2: no blob of $size bytes for $digest" || return 1
  echo "$path"
}

# The layout read as a runtime reads it: index.json names pwmill:<version>, an image index of one
# image per platform; every blob is what its name says; nothing else is in the archive.
image_layout() {
  local archive=$first/dist/$image_archive minute listing blob annotations index index_file
  minute=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  listing=$(tar --numeric-owner -tvf "$archive" | awk '{print $1, $2, $4, $5, $6}')
  [ "$(head -n 4 <<<"$listing")" = "-rw-r--r-- 0/0 $minute oci-layout
-rw-r--r-- 0/0 $minute index.json
drwxr-xr-x 0/0 $minute blobs/
drwxr-xr-x 0/0 $minute blobs/sha256/" ] || problem "$image_archive begins:" "$(head -n 4 <<<"$listing")"
  ! tail -n +5 <<<"$listing" | grep -Ev "^-rw-r--r-- 0/0 $minute blobs/sha256/[0-9a-f]{64}\$" ||
    problem "$image_archive holds the entries above besides its blobs"
  mkdir -p "$layout"
  tar -xf "$archive" -C "$layout" || problem "cannot unpack $image_archive" || return 1
  for blob in "$layout"/blobs/sha256/*; do
    [ "$(sha256sum <"$blob" | cut -d' ' -f1)" = "${blob##*/}" ] || problem "blob ${blob##*/}: another digest"
  done
  [ "$(jq -c . "$layout/oci-layout")" = '{"imageLayoutVersion":"1.0.0"}' ] ||
    problem "oci-layout: $(cat "$layout/oci-layout")"
  jq -e --arg version "$version" '.schemaVersion == 2 and (.manifests | length) == 1
    and .manifests[0].mediaType == "application/vnd.oci.image.index.v1+json"
    and .manifests[0].annotations == {"io.containerd.image.name": "docker.io/library/pwmill:\($version)",
                                      "org.opencontainers.image.ref.name": $version}' \
    "$layout/index.json" >/dev/null || problem "index.json:" "$(jq . "$layout/index.json")"

  annotations=$(expected_annotations)
  index=$(jq -c '.manifests[0]' "$layout/index.json")
  index_file=$(described "$index" "the image index") || return 1
  jq -e --argjson annotations "$annotations" '.schemaVersion == 2
    and .mediaType == "application/vnd.oci.image.index.v1+json" and .annotations == $annotations' \
    "$index_file" >/dev/null || problem "the image index:" "$(jq . "$index_file")"
  local platforms expected_platforms target
  platforms=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' "$index_file" | sort)
  expected_platforms=$(for target in "${images[@]}"; do
    echo "${target_platform[$target]}${image_variant[$target]:+/${image_variant[$target]}}"
  done | sort)
  [ "$platforms" = "$expected_platforms" ] ||
    problem "the index lists:" "$platforms" "expected:" "$expected_platforms"
  echo "pwmill:$version, index $(jq -r .digest <<<"$index"): ${platforms//$'\n'/, }"
  for target in "${images[@]}"; do
    image_of "$target" "$index_file" "$annotations" "$minute"
  done
}

# image_of TARGET INDEX ANNOTATIONS MINUTE: the target's image, as the index names it.
image_of() {
  local target=$1 architecture descriptor manifest config layer layer_file listing diff_id
  architecture=${image_architecture[$target]}
  descriptor=$(jq -c --arg architecture "$architecture" --arg variant "${image_variant[$target]:-}" \
    '.manifests[] | select(.platform == {architecture: $architecture, os: "linux"}
      + if $variant == "" then {} else {variant: $variant} end)' "$2")
  [ "$(jq -r .mediaType <<<"$descriptor")" = application/vnd.oci.image.manifest.v1+json ] ||
    problem "$target: the index names no image manifest for its platform" || return 1
  manifest=$(described "$descriptor" "$target: the manifest") || return 1
  jq -e --argjson annotations "$3" '.schemaVersion == 2 and (.layers | length) == 1
    and .config.mediaType == "application/vnd.oci.image.config.v1+json"
    and .layers[0].mediaType == "application/vnd.oci.image.layer.v1.tar+gzip"
    and .annotations == $annotations' "$manifest" >/dev/null ||
    problem "$target: the manifest:" "$(jq . "$manifest")"
  config=$(described "$(jq -c .config "$manifest")" "$target: the configuration") || return 1
  layer=$(jq -c '.layers[0]' "$manifest")
  layer_file=$(described "$layer" "$target: the layer") || return 1
  diff_id=sha256:$(gzip -dc "$layer_file" | sha256sum | cut -d' ' -f1)
  # The program as the entrypoint, no arguments of the image's own, a numeric user that is not
  # root, the annotations as labels, made at the release's time; one layer, one history entry.
  jq -e --arg architecture "$architecture" --arg user "$image_user" --argjson annotations "$3" \
    --arg diff_id "$diff_id" '.os == "linux" and .architecture == $architecture
    and .config == {User: $user, Entrypoint: ["/pwmill"], Labels: $annotations}
    and .rootfs == {type: "layers", diff_ids: [$diff_id]}
    and .created == $annotations["org.opencontainers.image.created"]
    and (.history | length) == 1 and .history[0].created == .created' "$config" >/dev/null ||
    problem "$target: the configuration:" "$(jq . "$config")"
  listing=$(tar --numeric-owner -tvzf "$layer_file" | awk '{print $1, $2, $4, $5, $6}')
  [ "$listing" = "-rw-r--r-- 0/0 $4 LICENSE
-rwxr-xr-x 0/0 $4 pwmill" ] || problem "$target: the layer holds:" "$listing"
  echo "$target: image $(jq -r .digest <<<"$descriptor"), a layer of $(jq -r .size <<<"$layer") bytes"
}

# image_copy TARGET SOURCE DESTINATION: the target's image, as skopeo picks it from the index.
image_copy() {
  local variant=${image_variant[$1]:-}
  skopeo copy -q --override-arch "${image_architecture[$1]}" ${variant:+--override-variant "$variant"} "$2" "$3"
}

# The archive in the tools people load it with. skopeo copies it into a docker-archive (what a
# Docker without the containerd image store loads), named pwmill:<version>, which podman loads;
# podman loads the archive itself under that name too, taking this machine's platform; and skopeo
# copies each platform into a container storage.
image_tools() {
  local archive=$first/dist/$image_archive docker=$mine/pwmill-docker.tar loaded found target
  local name format='{{.Os}}/{{.Architecture}} {{json .Config.Entrypoint}} {{.Config.User}}'
  skopeo copy -q "oci-archive:$archive" "docker-archive:$docker:pwmill:$version" ||
    problem "skopeo copy into a docker-archive failed" || return 1
  found=$(tar -xOf "$docker" manifest.json | jq -c '[.[].RepoTags]')
  [ "$found" = "[[\"docker.io/library/pwmill:$version\"]]" ] || problem "the docker-archive names $found"
  loaded=$("${podman[@]}" load -i "$docker" 2>&1) || problem "podman load of the docker-archive failed:" "$loaded"
  found=$("${podman[@]}" image inspect --format "$format" "pwmill:$version") ||
    problem "no pwmill:$version from the docker-archive" || return 1
  [ "$found" = "$native_platform [\"/pwmill\"] $image_user" ] || problem "from the docker-archive: $found"
  "${podman[@]}" rmi "pwmill:$version" >/dev/null || problem "podman rmi failed" || return 1

  loaded=$("${podman[@]}" load -i "$archive" 2>&1) || problem "podman load failed:" "$loaded" || return 1
  grep -qx "Loaded image: docker.io/library/pwmill:$version" <<<"$loaded" ||
    problem "podman load says:" "$loaded"
  found=$("${podman[@]}" image inspect --format "$format" "pwmill:$version") ||
    problem "podman finds no pwmill:$version" || return 1
  [ "$found" = "$native_platform [\"/pwmill\"] $image_user" ] || problem "podman image inspect pwmill:$version: $found"
  echo "podman load -i $image_archive: pwmill:$version, $found"
  for target in "${images[@]}"; do
    # Named by the target: two platforms may share an architecture (arm/v7, arm/v5).
    name=localhost/pwmill:$version-$target
    image_copy "$target" "oci-archive:$archive" "$storage$name" ||
      problem "skopeo copy of $target's image into the container storage failed" || continue
    found=$("${podman[@]}" image inspect --format "$format" "$name")
    [ "$found" = "${target_platform[$target]} [\"/pwmill\"] $image_user" ] || problem "$name: $found"
  done
}

# Each platform's image as a runtime gets it: skopeo picks it from the index, umoci unpacks it
# into a runtime bundle (the filesystem, and the process the configuration describes), and the
# table runs that process: in the filesystem as its root where the machine runs the processor,
# elsewhere under qemu. The qemu-user that binfmt_misc starts is linked dynamically, so it can
# start no program inside a root that holds no C library, as these hold none.
image_filesystems() {
  [ "$(id -u)" = 0 ] || cannot "unpacking an image with its owners and changing user need root"
  local target architecture bundle rootfs runner files user bundles
  # The image's user runs the program where it lies, and must reach it: every folder on the way
  # must let that user pass, which the work folder's need not (a clone in root's home, mode 0700).
  # So the bundles go into a folder of this check's own under /tmp, which only root may list,
  # removed when the check ends.
  bundles=$(mktemp -d /tmp/pwmill-bundles.XXXXXXXX) || problem "cannot make a folder in /tmp" || return 1
  # shellcheck disable=SC2064 # expanded now: the variable is local, the trap runs at exit
  trap "rm -rf '$bundles'" EXIT
  chmod 0711 "$bundles"
  mkdir -p "$mine/images"
  for target in "${images[@]}"; do
    architecture=${image_architecture[$target]}
    bundle=$bundles/$target
    rootfs=$bundle/rootfs
    image_copy "$target" "oci-archive:$first/dist/$image_archive" "oci:$mine/images/$target:pwmill" &&
      umoci unpack --image "$mine/images/$target:pwmill" "$bundle" ||
      problem "$target: cannot unpack its image" || continue
    chmod 0711 "$bundle"
    files=$(cd "$rootfs" && find . -mindepth 1 -printf '%m %U:%G %p\n' | sort)
    [ "$files" = "644 0:0 ./LICENSE
755 0:0 ./pwmill" ] || problem "$target: the image's filesystem holds:" "$files"
    cmp -s "$first/LICENSE" "$rootfs/LICENSE" || problem "$target: the image's LICENSE differs from the source"
    cmp -s "$first/$release_build/$target/pwmill" "$rootfs/pwmill" ||
      problem "$target: the image's pwmill is not the release's static executable"
    jq -e '.process.args == ["/pwmill"] and .process.user == {uid: 65534, gid: 65534}' \
      "$bundle/config.json" >/dev/null || problem "$target: the bundle's process:" "$(jq .process "$bundle/config.json")"
    user=$(jq -r '"\(.process.user.uid):\(.process.user.gid)"' "$bundle/config.json")
    runner=$bundles/$target.run
    if [ "${target_platform[$target]}" = "$native_platform" ]; then
      printf '#!/bin/sh\nexec chroot --userspec=%s %q %q "$@"\n' "$user" "$rootfs" \
        "$(jq -r '.process.args[0]' "$bundle/config.json")" >"$runner"
    else
      printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups %q "$@"\n' "${user%:*}" \
        "${user#*:}" "$rootfs$(jq -r '.process.args[0]' "$bundle/config.json")" >"$runner"
    fi
    chmod 0755 "$runner"
    table_through "$runner" "${target_platform[$target]}" && echo "$target: the table passes"
  done
}

# The image run by a container runtime: podman with runc. crun refuses the hybrid cgroup
# hierarchy some machines mount, and root in some containers and virtual machines may not raise
# the open-files and process limits to podman's defaults, so the run keeps lower ones. Only the
# machine's own platform runs (see image_filesystems), and the table's cases of arguments that
# are not UTF-8 are left out (the posix cases, whose tests' names end in _posix): a runtime takes
# the command from a JSON configuration, which holds text.
image_runtime() {
  [ "$(id -u)" = 0 ] || cannot "running containers as another user is not what this check sets up"
  local runner=$mine/podman-run line
  printf '#!/bin/sh\nexec %s run --rm --network none --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 pwmill:%s "$@"\n' \
    "${podman[*]@Q} --runtime runc" "$version" >"$runner"
  chmod 0755 "$runner"
  line=$("$runner" -cost 12 'password' 2>&1) || cannot "no container runs here: $line"
  printf '%s\n' "$line" >"$mine/line"
  "$verify_hash" password 12 "$mine/line" || problem "podman run ... -cost 12 'password' printed no such hash"
  echo "podman run --rm pwmill:$version -cost 12 'password': $line"
  table_through "$runner" "$native_platform" "-*_posix"
}

image_registry() {
  [ "$(id -u)" = 0 ] || cannot "podman reads the lookaside's address from /etc/containers/registries.d, which root writes"
  local port registry_pid repository signatures=$mine/signatures
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  repository=127.0.0.1:$port/pwmill
  printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
    "$mine/registry" "$port" >"$mine/registry.yml"
  docker-registry serve "$mine/registry.yml" >"$mine/registry.log" 2>&1 &
  registry_pid=$!
  # The registry, and what this check adds to podman's configuration, go when it ends.
  local configuration=/etc/containers/registries.d made=""
  [ -d "$configuration" ] || made=$configuration
  mkdir -p "$configuration"
  # shellcheck disable=SC2064 # expanded now: the variables are local, the trap runs at exit
  trap "kill $registry_pid; rm -f '$configuration/pwmill-release-check-$port.yaml'; [ -z '$made' ] || rmdir '$made'" EXIT
  local tries
  for tries in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://$repository'.rsplit('/', 1)[0] + '/v2/')" 2>/dev/null && break
    sleep 0.2
  done
  ((tries < 50)) || problem "the registry does not answer:" "$(cat "$mine/registry.log")" || return 1

  local archive=$first/dist/$image_archive output
  output=$(GNUPGHOME=$release_gnupg PWMILL_SIGNING_KEY=$(cat "$keys/release.fingerprint") \
    bash packaging/publish-image.sh "$archive" "$repository" "$signatures" --dest-tls-verify=false 2>&1) ||
    problem "publish-image.sh failed:" "$output" || return 1
  GNUPGHOME=$release_gnupg gpgconf --kill all
  echo "$output"

  printf 'docker:\n  %s:\n    lookaside: file://%s\n' "$repository" "$signatures" \
    >"$configuration/pwmill-release-check-$port.yaml"
  jq -n --arg repository "$repository" --arg key "$first/dist/pwmill-archive-keyring.gpg" \
    '{default: [{type: "reject"}], transports: {docker: {($repository): [
      {type: "signedBy", keyType: "GPGKeys", keyPath: $key}]}}}' >"$mine/policy.json"
  local pull=("${podman[@]}" pull -q --tls-verify=false --signature-policy "$mine/policy.json" "$repository:$version")
  output=$("${pull[@]}" 2>&1) || problem "podman pull of the signed image fails:" "$output" || return 1
  local found
  found=$("${podman[@]}" image inspect --format '{{.Os}}/{{.Architecture}} {{json .Config.Entrypoint}}' "$repository:$version")
  [ "$found" = "$native_platform [\"/pwmill\"]" ] || problem "the pulled image: $found"
  echo "podman pull $repository:$version with policy.json signedBy the release key: taken, $found"

  # The refusals. podman checks the signature of the image of its platform, which skopeo signed
  # with the index, as every platform's: that image, with an annotation added to its manifest,
  # is pushed under the same tag, first with no signature; then with the release's signature of
  # the image as it was beside it; then with a signature of it by another key.
  local target native="" original changed=$mine/changed digest
  for target in "${images[@]}"; do
    [ "${target_platform[$target]}" != "$native_platform" ] || native=$target
  done
  [ -n "$native" ] || cannot "the release has no image of this machine's platform, $native_platform"
  image_copy "$native" "oci-archive:$archive" "dir:$changed" || problem "cannot copy the $native image" || return 1
  original=$signatures/pwmill@sha256=$(sha256sum <"$changed/manifest.json" | cut -d' ' -f1)/signature-1
  [ -f "$original" ] || problem "no signature of the $native image in the lookaside" || return 1
  jq -c '.annotations["org.opencontainers.image.description"] = "changed"' "$changed/manifest.json" >"$mine/manifest" &&
    mv "$mine/manifest" "$changed/manifest.json" &&
    skopeo copy -q --dest-tls-verify=false "dir:$changed" "docker://$repository:$version" ||
    problem "cannot push the changed image" || return 1
  digest=$(sha256sum <"$changed/manifest.json" | cut -d' ' -f1)
  local cases=("unsigned:A signature was required, but no signature exists"
    "changed under the release's signature:does not match"
    "signed by another key:Invalid GPG signature")
  local entry what said
  for entry in "${cases[@]}"; do
    what=${entry%%:*}
    said=${entry#*:}
    case $what in
    changed*)
      mkdir -p "$signatures/pwmill@sha256=$digest"
      cp "$original" "$signatures/pwmill@sha256=$digest/signature-1"
      ;;
    *key)
      GNUPGHOME=$other_gnupg skopeo standalone-sign -o "$signatures/pwmill@sha256=$digest/signature-1" \
        "$changed/manifest.json" "$repository:$version" "$(cat "$keys/other.fingerprint")" ||
        problem "skopeo cannot sign with the other key" || continue
      GNUPGHOME=$other_gnupg gpgconf --kill all
      ;;
    esac
    if output=$("${pull[@]}" 2>&1); then
      problem "podman pull takes the image $what"
    elif [[ $output != *"$said"* ]]; then
      problem "podman pull refuses the image $what, but not for the reason expected ($said):" "$output"
    else
      echo "podman pull refuses the image $what: $output"
    fi
  done
}
